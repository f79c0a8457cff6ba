// The bash completion, made from the command table; see generated_docs.h.
// The script needs nothing but bash itself (not the bash-completion
// package's helpers): it completes commands, each command's options, the
// choices of an option that has them, nothing for a text or a number, and
// file names for the rest (complete -o default).
#include "command_table.h"
#include "generated_docs.h"

#include <cstring>

namespace {

std::string words_of(const command_row* command, bool with_values)
{
    std::string out;
    for (const option_row* o : options_of(command)) {
        if ((o->value != nullptr) != with_values)
            continue;
        out += std::string(out.empty() ? "" : " ") + o->name;
        if (o->alias)
            out += std::string(" ") + o->alias;
    }
    return out;
}

}  // namespace

std::string bash_completion()
{
    std::string commands;
    for (size_t i = 0; i < command_row_count; ++i)
        commands += std::string(i ? " " : "") + command_rows[i].name;
    std::string out =
        "# bash completion for onefile, made from its option table (onefile --help says the same)\n"
        "_onefile()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local command=${COMP_WORDS[1]} options\n"
        "    COMPREPLY=()\n"
        "    # --name=value: bash splits the word at '='.\n"
        "    if [ \"$prev\" = = ] && [ \"$COMP_CWORD\" -ge 3 ]; then\n"
        "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
        "    elif [ \"$cur\" = = ]; then\n"
        "        cur=\n"
        "    fi\n"
        "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W '" + commands + " " + words_of(nullptr, false) + "' -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case $prev in\n";
    // An option's value: its choices, or nothing for a text or number.
    std::string plain;
    for (size_t i = 0; i < option_row_count; ++i) {
        const option_row& o = option_rows[i];
        if (!o.value || o.kind == value_kind::file || o.kind == value_kind::directory)
            continue;
        std::string names = o.name;
        if (o.alias)
            names += std::string("|") + o.alias;
        if (o.kind == value_kind::choice)
            out += "        " + names + ")\n            COMPREPLY=($(compgen -W '" + o.choices +
                   "' -- \"$cur\"))\n            return ;;\n";
        else
            plain += (plain.empty() ? "" : "|") + names;
    }
    if (!plain.empty())
        out += "        " + plain + ")\n            compopt +o default 2>/dev/null\n            return ;;\n";
    out += "    esac\n"
           "    case $command in\n";
    for (size_t i = 0; i < command_row_count; ++i) {
        const command_row* c = &command_rows[i];
        std::string all = words_of(c, false);
        std::string valued = words_of(c, true);
        if (!valued.empty())
            all += " " + valued;
        out += std::string("        ") + c->name + ") options='" + all + "' ;;\n";
    }
    out += "        *) return ;;\n"
           "    esac\n"
           "    if [ \"$command\" = help ] && [ \"$COMP_CWORD\" -eq 2 ]; then\n"
           "        COMPREPLY=($(compgen -W '" +
           commands +
           "' -- \"$cur\"))\n"
           "    elif [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o default -F _onefile onefile onefile.exe\n";
    return out;
}
