// Tables for onefile's pure rules: entry names, the names of one directory,
// the template's shortest expansion, the placeholder table against pack's
// check and the --template help, the rule against templates that name a
// folder that is there already (shared with the launcher), the window choice
// and its report, the packed command's words, the command line as the table
// reads it, the exclude patterns, the version text and a manifest's level.
// A host program; prints each failing row and exits 1 if any failed.
#include "table_check.h"
#include "../command_table.h"
#include "../command_words.h"
#include "../exclude_patterns.h"
#include "../name_rules.h"
#include "../payload_shape.h"
#include "../payload_writer.h"
#include "../resources.h"
#include "paths/template_grammar.h"
#include "paths/template_rule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds fixed inputs to the rule functions and compares the outcome with the one written beside
// each input. A table function defines its own row type, loops over its rows and passes a
// condition and a label to check; main runs the tables one after another and returns table_result.
// Refusals are mostly matched by a fragment of the message, so the wording around the fragment can
// change without touching a row. The labels need UTF-8, which is why UTF-16 names go through this
// helper.
std::string shown(const std::u16string& text)
{
    return utf8_from_utf16(text);
}

void component_rows()
{
    struct row {
        std::u16string name;
        const char* fragment;  // empty: accepted
    };
    // COM10 and CONX pass because a device name must fill the whole part before the first dot,
    // while "nul .log" fails because the blank before the dot does not count. Superscript digits
    // count as digits after COM and LPT. The literal with \x01 is written in two pieces because a
    // following b would be read as another hexadecimal digit.
    const row rows[] = {
        {u"app.dll", ""},        {u"COM10", ""},          {u"CONX", ""},            {u"con_x", ""},
        {u".hidden", ""},        {u"a b", ""},            {u"\u00e9t\u00e9", ""},   {u"COMA", ""},
        {u"CON", "device"},      {u"con.txt", "device"},  {u"nul .log", "device"},  {u"Com0", "device"},
        {u"lpt9.x.y", "device"}, {u"COM\u00b9", "device"}, {u"LPT\u00b3", "device"}, {u"clock$", "device"},
        {u"CONIN$", "device"},   {u"conout$.txt", "device"}, {u"AUX", "device"},     {u"prn", "device"},
        {u"a:b", "does not allow"}, {u"a*b", "does not allow"}, {u"a\x01" u"b", "does not allow"},
        {u"x.", "ends in a dot"}, {u"x ", "ends in a dot"}, {u"", "empty"}, {u".", "leave"}, {u"..", "leave"},
        {u"a/b", "separator"},
    };
    for (const row& r : rows) {
        std::string problem = component_problem(r.name);
        // The empty fragment needs a branch of its own: find("") succeeds in any string, so
        // without it an accepted row would pass whatever the message.
        bool ok = *r.fragment == 0 ? problem.empty() : problem.find(r.fragment) != std::string::npos;
        check(ok, "component '" + shown(r.name) + "': got '" + problem + "'");
    }
}

void entry_name_rows()
{
    // 1019 units and the four of "\bcd" make 1023, the longest name taken; the row that adds "e"
    // has 1024 and must fail. The long first component is accepted, so the limit tested here is on
    // the whole name and not on one component.
    std::u16string fits = std::u16string(1019, u'a') + u"\\bcd";  // 1023 units
    struct row {
        std::u16string name;
        bool accepted;
    };
    // The rules hold for components in the middle too: "a\nul\b" and "a\..\b" fail although both
    // ends are ordinary names. A doubled or a trailing separator leaves an empty component.
    const row rows[] = {
        {u"sub\\app.dll", true}, {fits, true},         {fits + u"e", false}, {u"\\root", false},
        {u"C:x", false},         {u"a\\\\b", false},   {u"a\\..\\b", false}, {u"a\\nul\\b", false},
        {u"a\\", false},
    };
    // The label gives the length and the first 40 units, enough to tell the 1023-unit row from the
    // 1024-unit one without printing either in full.
    for (const row& r : rows)
        check(entry_name_problem(r.name).empty() == r.accepted, "entry name of " + std::to_string(r.name.size()) +
                                                                    " units '" + shown(r.name.substr(0, 40)) + "'");
}

void clash_rows()
{
    struct row {
        std::vector<std::u16string> names;
        bool clash;
    };
    // A generated short name is the first six units of the stem without blanks, a tilde, a number
    // and the extension: "Long File Name.txt" gives LONGFI~1.TXT or, when that is taken,
    // LONGFI~2.TXT. So a file that already bears such a name can collide with the long one on
    // extraction. The label prints names[0] and names[1], so a row needs at least two names.
    const row rows[] = {
        {{u"Readme.txt", u"README.TXT"}, true},
        {{u"\u00e9.txt", u"\u00c9.txt"}, true},           // Latin-1
        {{u"\u03b1", u"\u0391"}, true},                   // Greek
        {{u"\u0451", u"\u0401"}, true},                   // Cyrillic
        {{u"\u0101", u"\u0100"}, true},                   // Latin Extended-A
        {{u"a", u"b", u"c"}, false},
        {{u"LONGFI~1.TXT", u"longfilename.txt"}, true},  // the short name the other may get
        {{u"PROGRA~1", u"Program Files"}, true},
        {{u"longfi~2.txt", u"Long File Name.txt"}, true},
        {{u"LONGFI~1.TXT", u"longfile.txt"}, false},     // an 8.3 name gets no short name
        {{u"LONGFI~1.DAT", u"longfilename.txt"}, false}, // other extension
        {{u"OTHER~1.TXT", u"longfilename.txt"}, false},
        {{u"LONG~X.TXT", u"longfilename.txt"}, false},   // no number after the tilde
        {{u"LONG~1.TXT", u"longfilename.txt"}, false},   // the system starts with six units
    };
    for (const row& r : rows) {
        size_t first = 0, other = 0;
        std::string problem = directory_clash(r.names, first, other);
        // The two sides must differ: an empty message goes with clash false, a message with clash
        // true.
        check(problem.empty() != r.clash, "directory of '" + shown(r.names[0]) + "' and '" + shown(r.names[1]) +
                                              "': got '" + problem + "'");
    }
    // Several twins: the earliest entry that has one is named, with its first.
    size_t first = 0, other = 0;
    // There are two pairs, a with A at 0 and 3, and B with b at 1 and 2. A scan that stops at the
    // first repeated name would report 1 and 2; the expected pair is the one whose first member
    // comes earliest. "a.TXT" has an extension and is no twin of "a".
    directory_clash({u"a", u"B", u"b", u"A", u"x", u"a.TXT"}, first, other);
    check(first == 0 && other == 3, "earliest twin pair: got " + std::to_string(first) + ", " + std::to_string(other));
    // A directory of many entries, all distinct, then one twin at its end.
    std::vector<std::u16string> many;
    // Comparing every pair of these names would take about 1.25 billion comparisons, so a
    // quadratic directory_clash would show here as a long run.
    for (int i = 0; i < 50000; ++i) {
        // The digits are ASCII, so widening them one by one gives valid UTF-16.
        std::string digits = std::to_string(i);
        many.push_back(u"file" + std::u16string(digits.begin(), digits.end()) + u".txt");
    }
    check(directory_clash(many, first, other).empty(), "50,000 distinct names");
    // Matches entry 0, "file0.txt", in another letter case. Its own index is 50000, since the
    // names before it are numbered from 0.
    many.push_back(u"FILE0.TXT");
    check(!directory_clash(many, first, other).empty() && first == 0 && other == 50000, "a twin after 50,000 names");
}

void template_rows()
{
    // The company is "Co", the version "1.0"; the product as the row gives it.
    struct row {
        std::u16string path_template;
        std::u16string product;
        bool accepted;
        size_t shortest;
    };
    // The sums follow the template from left to right. In the first row {TEMP} counts 3, the
    // backslash 1, "onefile_" 8, {PID} 1, the underscore 1 and {TIME} 1, together 15. Company,
    // product and version count with their real lengths: 2, 4 and 3. In the row with 1023 units
    // after an open brace those units count nothing, which leaves 3 + 1 + 1 + 1.
    const row rows[] = {
        {u"{TEMP}\\onefile_{PID}_{TIME}", u"Prod", true, 3 + 1 + 8 + 1 + 1 + 1},
        {u"{cache_dir}\\{Company}\\{PRODUCT}\\{version}", u"Prod", true, 3 + 1 + 2 + 1 + 4 + 1 + 3},
        {u"{PROGRAM_BASE}_data", u"Prod", true, 6},
        {u"{TEMP}\\{Product}", u"", false, 0},  // a placeholder of an empty text
        {u"{TEMP}\\x", u"", true, 5},            // an empty text not used
        {u"{TEMP}\\{NOPE}", u"Prod", false, 0},
        {u"{TEMP}\\}", u"Prod", false, 0},
        {u"{}", u"Prod", false, 0},
        {u"", u"Prod", false, 0},
        // Names as long as the launcher reads them: 1023 units, then opened
        // afresh, is fine; one of 1024 fails its expansion, closed or not.
        {u"{TEMP}\\x{" + std::u16string(1023, u'a') + u"{PID}", u"Prod", true, 3 + 1 + 1 + 1},
        {u"{TEMP}\\x{" + std::u16string(1024, u'a') + u"{PID}", u"Prod", false, 0},
        {u"{TEMP}\\x{" + std::u16string(1100, u'a'), u"Prod", false, 0},
        {u"{TEMP}\\x{" + std::u16string(1100, u'a') + u"}", u"Prod", false, 0},
    };
    for (const row& r : rows) {
        size_t shortest = 0;
        std::string problem = template_problem(r.path_template, u"Co", r.product, u"1.0", shortest);
        // The shortest length is compared on accepted rows only; the 0 in a refused row is a
        // filler.
        check(problem.empty() == r.accepted && (!r.accepted || shortest == r.shortest),
              "template '" + shown(r.path_template) + "': '" + problem + "', shortest " + std::to_string(shortest));
    }
}

// The placeholder table (paths/template_grammar.h) as pack reads it: every
// row's name, as the table has it and in lower case, is accepted and counted
// at its fewest units; a name one unit longer or shorter is another one; the
// --template help names exactly the table's placeholders.
// What pack makes of the folder names a template gives, the texts put in,
// and of a '{' left open at its end: the fragment of its message, or empty
// where it packs.
void template_folder_rows()
{
    // The company and the product vary here, because a forbidden character or a device name can
    // come from a text as well as from the template itself.
    struct row {
        std::u16string path_template, company, product;
        const char* fragment;
    };
    const char* forbidden = "does not allow in file names";
    // Names are judged after the texts are put in: "nul" and ".txt" are harmless apart but join to
    // nul.txt, while "COM" and "10" join to COM10, which is no device. The advice at the end of a
    // message names the options that went into the folder name: --template alone for a literal
    // CON, --company and --product as well where their texts were used. A value known only at run
    // time stays in the message as its placeholder, as in 'app_{PID}:x'.
    const row rows[] = {
        {u"{TEMP}\\{COMPANY}", u"a\nb", u"P", forbidden},
        {u"{TEMP}\\{COMPANY}", u"a:b", u"P", forbidden},
        {u"{TEMP}\\{COMPANY}", u"a*b", u"P", forbidden},
        {u"{TEMP}\\{COMPANY}", u"CON", u"P", "reserved device name"},
        {u"{TEMP}\\{company}{PRODUCT}", u"nul", u".txt", "reserved device name"},
        {u"{TEMP}\\CON", u"Co", u"P", "reserved device name on Windows); change --template"},
        {u"{TEMP}\\CON.", u"Co", u"P", "reserved device name"},  // the dot is dropped
        {u"{TEMP}\\lpt1 \\x", u"Co", u"P", "reserved device name"},
        {u"{CACHE_DIR}\\onefile-cache\\{PRODUCT}", u"Co", u"My App: Pro",
         "'My App: Pro', which Windows cannot make (name contains a character Windows does not allow in file "
         "names (<>:\"|?* or a control character)); change --product or --template"},
        {u"{TEMP}\\{COMPANY} {PRODUCT}", u"a?", u"b", "; change --company, --product or --template"},
        {u"{TEMP}\\app_{PID}:x", u"Co", u"P", "'app_{PID}:x'"},  // known units beside a run-time value
        {u"{TEMP}\\{PID}|", u"Co", u"P", forbidden},
        {u"\\\\?\\C:\\x", u"Co", u"P", forbidden},  // a device path, which the launcher refuses too
        // What Windows makes, and what only a run can tell.
        {u"C:\\apps\\{PRODUCT}", u"Co", u"P", ""},
        {u"c:apps", u"Co", u"P", ""},
        {u"\\\\server\\share\\{COMPANY}", u"Co", u"P", ""},
        {u"{TEMP}\\app.", u"Co", u"P", ""},
        {u"{TEMP}\\app \\x", u"Co", u"P", ""},
        {u"{TEMP}\\{COMPANY}", u"Acme/Tools", u"P", ""},
        {u"{TEMP}\\CON{PID}", u"Co", u"P", ""},
        {u"{TEMP}\\COM{company}", u"10", u"P", ""},
        {u"{PROGRAM_BASE}_data", u"Co", u"P", ""},
        {u"rel\\{TIME}", u"Co", u"P", ""},
        {u"{CACHE_DIR}\\onefile-cache\\{PRODUCT}", u"Co", u"My App \u00e9", ""},
        // A '{' left open at the end, whose name the launcher drops.
        {u"{TEMP}\\app_{PID", u"Co", u"P", "a '{' without its '}'"},
        {u"{TEMP}\\{", u"Co", u"P", "a '{' without its '}'"},
        {u"{HOME}\\x{", u"Co", u"P", "a '{' without its '}'"},
        {u"{TEMP}\\x{y{PID}", u"Co", u"P", ""},  // opened afresh and closed
    };
    for (const row& r : rows) {
        size_t shortest = 0;
        // The version is fixed at "1.0", as no row uses it. The shortest length is required by the
        // call but not checked; template_rows does that.
        std::string problem = template_problem(r.path_template, r.company, r.product, u"1.0", shortest);
        bool ok = *r.fragment == 0 ? problem.empty() : problem.find(r.fragment) != std::string::npos;
        check(ok, "template '" + shown(r.path_template) + "' with '" + shown(r.company) + "', '" + shown(r.product) +
                      "': got '" + problem + "'");
    }
}

void placeholder_table_rows()
{
    // The order company, product, version matters: row.text of a placeholder row is used as an
    // index into this array.
    const std::u16string given[3] = {u"Co", u"Prod", u"1.0"};
    std::vector<std::string> table_names;
    for (const placeholder_row& row : placeholder_rows) {
        std::string name = row.name;
        table_names.push_back("{" + name + "}");
        std::u16string upper(name.begin(), name.end()), lower;
        // Only A to Z are changed, so the underscores in the names stay as they are.
        for (char16_t u : upper)
            lower += u >= u'A' && u <= u'Z' ? char16_t(u - u'A' + u'a') : u;
        // A placeholder that stands for a text is as long as that text, so its fewest units come
        // from `given`; the others carry the number in their row.
        size_t fewest = row.kind == PLACEHOLDER_KIND_TEXT ? given[row.text].size() : row.fewest;
        for (const std::u16string& written : {upper, lower}) {
            size_t shortest = 0;
            std::string problem = template_problem(u"{TEMP}\\x_{" + written + u"}", given[0], given[1], given[2],
                                                   shortest);
            // {TEMP} counts 3 and "\x_" another 3. For the product "Prod" the total is therefore 3
            // + 3 + 4 = 10.
            check(problem.empty() && shortest == 3 + 3 + fewest,
                  "{" + shown(written) + "}: '" + problem + "', shortest " + std::to_string(shortest));
        }
        // A changed name may happen to be another row of the table, and then it is rightly known.
        // in_table finds this out first, and the check passes without asking template_problem.
        for (const std::u16string& other : {upper + u"X", upper.substr(0, upper.size() - 1)}) {
            bool in_table = false;
            for (const placeholder_row& r : placeholder_rows)
                in_table = in_table || other == std::u16string(r.name, r.name + std::strlen(r.name));
            size_t shortest = 0;
            check(in_table || template_problem(u"{TEMP}\\x_{" + other + u"}", given[0], given[1], given[2], shortest)
                                      .find("unknown placeholder") != std::string::npos,
                  "{" + shown(other) + "} is unknown");
        }
    }
    // If no option were called --template, the help would stay empty and the comparison below
    // would fail for want of names.
    std::string help;
    for (size_t i = 0; i < option_row_count; ++i)
        if (std::string(option_rows[i].name) == "--template")
            help = option_rows[i].help;
    std::vector<std::string> help_names;
    // Cuts out each piece from a '{' to the next '}', braces included, which is the form
    // table_names has.
    for (size_t at = help.find('{'); at != std::string::npos; at = help.find('{', at + 1))
        help_names.push_back(help.substr(at, help.find('}', at) + 1 - at));
    // Both lists are sorted because the help may name the placeholders in any order. Repeats are
    // kept, so one named twice in the help also fails.
    std::sort(table_names.begin(), table_names.end());
    std::sort(help_names.begin(), help_names.end());
    check(help_names == table_names, "the --template help names the table's placeholders: '" + help + "'");
}

void template_rule_rows()
{
    // The company is "Co" and the version "1.0"; the product as the row
    // gives it, "Prod" where none is given.
    struct row {
        std::u16string path_template;
        template_rule expected;
        unsigned folders;
        std::u16string product;
    };
    // `folders` is a set of bits for the folders that a template mentions, and it is expected on
    // refused rows too: "{HOME}\x\{TEMP}" must report both. {PROGRAM} and {PROGRAM_BASE} count as
    // the program's folder. Rows without a product leave it empty, which the loop replaces by
    // "Prod". The rows that give one show that the rule looks at the expanded text: a product of
    // "\" after "{TEMP}\" adds only separators and leaves the folder itself, and "a\.." brings in
    // a dot component.
    const row rows[] = {
        {u"{TEMP}\\onefile_{PID}_{TIME}", template_rule_ok, TEMPLATE_FOLDER_TEMP},
        {u"{temp}x", template_rule_ok, TEMPLATE_FOLDER_TEMP},  // a sibling of the folder
        {u"{TEMP}\\a.b", template_rule_ok, TEMPLATE_FOLDER_TEMP},
        {u"{TEMP}\\.{PID}", template_rule_ok, TEMPLATE_FOLDER_TEMP},
        {u"{TEMP}//x//", template_rule_ok, TEMPLATE_FOLDER_TEMP},
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", template_rule_ok, TEMPLATE_FOLDER_CACHE_DIR},
        {u"{PROGRAM_BASE}_data", template_rule_ok, TEMPLATE_FOLDER_PROGRAM_DIR},
        {u"{PROGRAM}\\x", template_rule_ok, TEMPLATE_FOLDER_PROGRAM_DIR},
        {u"C:\\x", template_rule_ok, 0},
        {u"\\\\server\\share\\x", template_rule_ok, 0},
        {u"\\x", template_rule_ok, 0},
        {u"rel_{TIME}", template_rule_ok, 0},
        {u"{TEMP}", template_rule_placeholder_folder, TEMPLATE_FOLDER_TEMP},
        {u"{Home}\\", template_rule_placeholder_folder, TEMPLATE_FOLDER_HOME},
        {u"{TEMP}.", template_rule_placeholder_folder, TEMPLATE_FOLDER_TEMP},  // the dot is dropped
        {u"{PROGRAM_DIR}", template_rule_placeholder_folder, TEMPLATE_FOLDER_PROGRAM_DIR},
        {u"{HOME}\\x\\{TEMP}", template_rule_placeholder_folder, TEMPLATE_FOLDER_HOME | TEMPLATE_FOLDER_TEMP},
        {u"{x{CACHE_DIR}", template_rule_placeholder_folder, TEMPLATE_FOLDER_CACHE_DIR},  // "{" opens afresh
        {u"{TEMP}\\{PRODUCT}", template_rule_placeholder_folder, TEMPLATE_FOLDER_TEMP, u"\\"},
        {u"{TEMP}\\onefile_{PID}_{TIME}\\..", template_rule_dot_component, TEMPLATE_FOLDER_TEMP},
        {u"{TEMP}\\.", template_rule_dot_component, TEMPLATE_FOLDER_TEMP},
        {u"{TEMP}\\...", template_rule_dot_component, TEMPLATE_FOLDER_TEMP},
        {u"{TEMP}\\ .", template_rule_dot_component, TEMPLATE_FOLDER_TEMP},
        {u"C:\\x\\..\\y", template_rule_dot_component, 0},
        {u"{TEMP}\\{PRODUCT}", template_rule_dot_component, TEMPLATE_FOLDER_TEMP, u".."},
        {u"{TEMP}\\{PRODUCT}", template_rule_dot_component, TEMPLATE_FOLDER_TEMP, u"a\\.."},
        {u"C:\\", template_rule_root, 0},
        {u"c:", template_rule_root, 0},
        {u"\\\\server\\share", template_rule_root, 0},
        {u"//server/share/", template_rule_root, 0},
        {u"\\", template_rule_root, 0},
    };
    for (const row& r : rows) {
        std::u16string product = r.product.empty() ? u"Prod" : r.product;
        // The array holds bare pointers, so `product` is a named local that lives until the call
        // has returned.
        const char16_t* texts[3] = {u"Co", product.c_str(), u"1.0"};
        unsigned folders = 0;
        template_rule rule = check_template_rule(r.path_template.c_str(), texts, &folders);
        check(rule == r.expected && folders == r.folders,
              "rule of '" + shown(r.path_template) + "' (product '" + shown(product) + "'): " + std::to_string(rule) +
                  ", folders " + std::to_string(folders));
    }
    // Sent through template_problem: one message, as onefile pack gives it.
    size_t shortest = 0;
    check(template_problem(u"{TEMP}", u"Co", u"Prod", u"1.0", shortest).find("itself or one above") !=
              std::string::npos,
          "template_problem gives the rule's message");

    struct path_row {
        std::u16string path, folder;
        bool at_or_above;
    };
    // The first path has to be the folder or one of its parents. Letter case and a separator at
    // the end make no difference, but the match must end at a component: "C:\Users\me\Te" is a
    // prefix of the text and still not a parent. A path below the folder, such as Temp\x, is not
    // at or above it either.
    const path_row paths[] = {
        {u"C:\\Users\\me\\Temp", u"C:\\Users\\me\\Temp", true},
        {u"c:\\users\\ME\\temp\\", u"C:\\Users\\me\\Temp", true},
        {u"C:\\Users", u"C:\\Users\\me\\Temp", true},
        {u"C:\\", u"C:\\Users\\me\\Temp", true},
        {u"C:\\Users\\me\\Temp\\x", u"C:\\Users\\me\\Temp", false},
        {u"C:\\Users\\me\\Te", u"C:\\Users\\me\\Temp", false},
        {u"C:\\Users\\me\\Tempx", u"C:\\Users\\me\\Temp", false},
        {u"D:\\Users", u"C:\\Users\\me", false},
    };
    for (const path_row& r : paths)
        check(path_at_or_above(r.path.c_str(), r.folder.c_str()) == r.at_or_above,
              "'" + shown(r.path) + "' at or above '" + shown(r.folder) + "'");
    struct root_row {
        std::u16string path;
        bool root;
    };
    // A share needs both its server and its share name to be a root; one more component and it is
    // an ordinary folder. The separator at the end is optional for drives and shares alike.
    const root_row roots[] = {{u"C:\\", true},           {u"C:", true},
                              {u"C:\\x", false},         {u"\\\\server\\share", true},
                              {u"\\\\server\\share\\", true}, {u"\\\\server\\share\\x", false}};
    for (const root_row& r : roots)
        check(path_is_root(r.path.c_str()) == r.root, "'" + shown(r.path) + "' is a root");
}

void window_rows()
{
    // The arguments are the level, the size of the stream and whether the largest window is
    // wanted. This row and the one for level 3 give upper bounds, so a smaller window passes as
    // well.
    check(payload_window_log(19, 1000, false) <= 10, "a 1000-byte stream gets a small window");
    // 600000 lies between 2^19 = 524288 and 2^20 = 1048576, so 20 is the smallest window that
    // covers the stream.
    check(payload_window_log(19, 600000, false) == 20, "0.6 MB at level 19: 2^20");
    // The stream has 2^34 bytes, far more than the window, so here the level sets the limit and
    // not the size.
    check(payload_window_log(19, 1ull << 34, false) == 23, "16 GiB at level 19: its own 2^23");
    check(payload_window_log(22, 1ull << 34, false) == 27, "level 22 stays at 2^27");
    check(payload_window_log(3, 1ull << 30, false) <= 21, "level 3 keeps its own window");
    // The request overrides the size: even 100 bytes get 2^27.
    check(payload_window_log(1, 100, true) == 27, "the largest window on request");
}

void window_report_rows()
{
    // Expects the smallest power of two that covers the size, and never less than 2^10. 1024 fits
    // in 2^10 and 1025 needs 2^11; 272754 is above 2^18 = 262144 and so gives 19. The last row
    // shows that the report goes past 27 and is not cut off there.
    const uint64_t rows[][2] = {{0, 10}, {1, 10}, {1024, 10}, {1025, 11}, {272754, 19}, {524288, 19},
                                {524289, 20}, {2097152, 21}, {1ull << 27, 27}, {(1ull << 27) + 1, 28}};
    for (const auto& r : rows)
        check(window_log_of(r[0]) == (int)r[1], "window of " + std::to_string(r[0]) + " bytes: 2^" +
                                                    std::to_string(window_log_of(r[0])));
}

void parse_rows()
{
    // The arguments after "pack" (or the command given), and what the
    // parser made of them: operands and options joined by '|' in order
    // ("--name=value"), help, or the usage error's fragment.
    struct row {
        const char* command;
        std::vector<std::string> args;
        const char* parsed;   // operands then options, '|'-separated
        const char* problem;  // empty: parsed
        bool help;
    };
    // A value may be attached or follow as the next argument, and that next argument is taken
    // whatever it looks like, so "-5" and "--help" can be values. The split is at the first '=',
    // which lets "a=b.dll" through whole. Long names must be complete ("--modul" is unknown), and
    // short ones cannot be joined, so "-qv" is refused. "--" ends the options, and a single "-" is
    // an operand.
    const row rows[] = {
        {"pack", {"app", "--module", "a.dll", "-o", "x.exe"}, "app|--module=a.dll|--output=x.exe", "", false},
        {"pack", {"app", "--module=a.dll", "--output=x.exe"}, "app|--module=a.dll|--output=x.exe", "", false},
        {"pack", {"-ox.exe", "app", "--module=a=b.dll"}, "app|--output=x.exe|--module=a=b.dll", "", false},
        {"pack", {"--company=", "--level", "-5", "app"}, "app|--company=|--level=-5", "", false},
        {"pack", {"--exclude", "*.pdb", "--exclude=docs/", "app"}, "app|--exclude=*.pdb|--exclude=docs/", "", false},
        {"pack", {"-q", "-v", "--", "--help"}, "--help|--quiet=|--verbose=", "", false},  // an APP_DIR named so
        {"pack", {"-", "--module", "--help"}, "-|--module=--help", "", false},  // a value, not help
        {"pack", {"app", "--help"}, "", "", true},
        {"pack", {"--frobnicate", "-h"}, "", "", true},  // help wins over a usage error
        {"pack", {"app", "x", "--module=a.dll"}, "", "at most 1 operand", false},
        {"pack", {"--frobnicate"}, "", "unknown option '--frobnicate' for pack", false},
        {"pack", {"--module=a.dll", "--modul", "b"}, "", "unknown option '--modul'", false},
        {"pack", {"--cache=yes"}, "", "--cache takes no value", false},
        {"pack", {"--module"}, "", "--module needs a value (NAME)", false},
        {"pack", {"--subsystem=posix"}, "", "--subsystem takes windows or console, not 'posix'", false},
        {"pack", {"--subsystem", "Console"}, "", "takes windows or console", false},
        {"pack", {"-qv"}, "", "unknown option '-qv'", false},
        {"list", {"--json", "f"}, "", "unknown option '--json' for list", false},
        {"list", {}, "", "list needs FILE", false},
        {"extract", {"f", "d", "--max-bytes=10"}, "f|d|--max-bytes=10", "", false},
        {"extract", {"f"}, "", "extract needs FILE DIR", false},
        {"verify", {"--json", "f"}, "f|--json=", "", false},
        {"info", {"f", "--version"}, "", "unknown option '--version' for info", false},
        {"help", {"pack"}, "pack", "", false},
    };
    for (const row& r : rows) {
        std::vector<native_path> args;
        for (const std::string& a : r.args)
            args.push_back(native_from_argument(a.c_str()));
        command_line line;
        std::string problem;
        // The result of find_command is dereferenced unchecked, so a row must name a command that
        // the table has.
        bool ok = parse_command_line(*find_command(r.command), args, line, problem);
        std::string parsed;
        // Operands come first whatever their place on the command line: "-ox.exe app" is written
        // as "app|--output=x.exe". An option without a value still gets its '=', hence "--quiet=".
        for (const native_path& o : line.operands)
            parsed += (parsed.empty() ? "" : "|") + utf8_from_native(o);
        for (const given_option& g : line.options)
            parsed += (parsed.empty() ? "" : "|") + std::string(g.row->name) + "=" + utf8_from_native(g.value);
        std::string label = std::string(r.command);
        for (const std::string& a : r.args)
            label += " " + a;
        // A row expects one of three outcomes. With a problem, the parse must fail with that
        // fragment; with help, the parsed text is not compared; otherwise help must be unset and
        // the text must match exactly.
        if (*r.problem)
            check(!ok && problem.find(r.problem) != std::string::npos, label + ": got '" + problem + "'");
        else
            check(ok && line.help == r.help && (r.help || parsed == r.parsed),
                  label + ": got '" + parsed + "', problem '" + problem + "'");
    }
    // Every option's names and its value's name once, for the help, the
    // manual and the completion alike.
    std::vector<std::string> seen;
    for (size_t i = 0; i < option_row_count; ++i) {
        const option_row& o = option_rows[i];
        check(o.help && *o.help && o.name[0] == '-' && o.name[1] == '-', std::string("option row ") + o.name);
        // A value's name is there exactly when the option takes a value, and an option with a
        // fixed choice must also list its choices.
        check((o.value != nullptr) == (o.kind != value_kind::none) && (o.kind != value_kind::choice || o.choices),
              std::string(o.name) + ": its value and its kind agree");
        for (const command_row* c = command_rows; c != command_rows + command_row_count; ++c)
            if (takes_option(o, c))
                for (const char* name : {o.name, o.alias})
                    if (name) {
                        // The key includes the command, so two commands may use the same short
                        // name for different options; only a repeat within one command is an
                        // error.
                        std::string key = std::string(c->name) + " " + name;
                        check(std::find(seen.begin(), seen.end(), key) == seen.end(), key + " twice");
                        seen.push_back(key);
                    }
    }
}

void exclude_rows()
{
    struct row {
        std::u16string pattern, path;
        bool directory, left_out;
    };
    const row rows[] = {
        {u"*.pdb", u"app.pdb", false, true},
        {u"*.pdb", u"sub\\deep\\x.PDB", false, true},  // any depth, any letter case
        {u"*.pdb", u"app.pdb.txt", false, false},
        {u"__pycache__", u"lib\\__pycache__", true, true},
        {u"docs/*.md", u"docs\\a.md", false, true},
        {u"docs/*.md", u"docs\\sub\\a.md", false, false},  // '*' stays in its component
        {u"docs/*.md", u"x\\docs\\a.md", false, false},    // a path with '/' is from APP_DIR
        {u"/build", u"build", true, true},
        {u"/build", u"sub\\build", true, false},
        {u"cache/", u"cache", true, true},
        {u"cache/", u"cache", false, false},  // folders only
        {u"**/test/*.js", u"a\\b\\test\\x.js", false, true},
        {u"**/test/*.js", u"test\\x.js", false, true},  // "**/" may be no folder at all
        {u"a/**/b", u"a\\b", true, true},
        {u"a/**/b", u"a\\x\\y\\b", true, true},
        {u"a/**/b", u"a\\xb", true, false},
        {u"a\\**", u"a\\x\\y", false, true},
        {u"?.txt", u"a.txt", false, true},
        {u"?.txt", u"ab.txt", false, false},
        {u"[a-c]?.log", u"B1.log", false, true},
        {u"[!a-c]?.log", u"b1.log", false, false},
        {u"[!a-c]?.log", u"d1.log", false, true},
        {u"[]x].txt", u"].txt", false, true},
        {u"Été.txt", u"éTÉ.TXT", false, true},  // letter case beyond ASCII
        {u"*", u"anything", false, true},
        {u"x*y*z", std::u16string(200, u'x') + u"y", false, false},
    };
    // The first argument is a list of patterns, here with one entry. The path in the label is cut
    // because the last row's has 201 units.
    for (const row& r : rows)
        check(excluded({r.pattern}, r.path, r.directory) == r.left_out,
              "exclude '" + shown(r.pattern) + "' on '" + shown(r.path.substr(0, 40)) + "'");
    check(!excluded({}, u"a", false), "no pattern leaves out nothing");
    check(excluded({u"*.x", u"b"}, u"b", false), "any of several patterns");
    // Malformed patterns are reported by exclude_pattern_problem and not by excluded, so the three
    // checks from here on need no path.
    check(exclude_pattern_problem(u"").find("empty") != std::string::npos, "an empty pattern is refused");
    check(exclude_pattern_problem(u"[ab").find("']'") != std::string::npos, "an open set is refused");
    check(exclude_pattern_problem(u"a[b]c*").empty(), "a pattern with a set is taken");
}

void version_rows()
{
    struct row {
        std::u16string version;
        const char* fragment;  // empty: taken
    };
    // The upper bound 65535 is the largest 16-bit number. The number with twenty nines is larger
    // than 2^64, so it must be caught as too large and not wrap round to some small value. "+1"
    // and " 1" are refused although the C library's number functions would read them. Leading
    // zeros are allowed.
    const row rows[] = {
        {u"1", ""},           {u"1.2.3.4", ""},          {u"65535.0.0.65535", ""},   {u"01.002", ""},
        {u"", "empty"},       {u"1.", "empty number"},   {u".1", "empty number"},    {u"1..2", "empty number"},
        {u"banana", "not numbers"}, {u"2.5.7-beta", "not numbers"}, {u"+1", "not numbers"}, {u" 1", "not numbers"},
        {u"1.65536", "above 65535"}, {u"99999999999999999999", "above 65535"}, {u"1.2.3.4.5", "more than four"},
    };
    for (const row& r : rows) {
        std::string problem = version_problem(r.version);
        bool ok = *r.fragment == 0 ? problem.empty() : problem.find(r.fragment) != std::string::npos;
        check(ok, "version '" + shown(r.version) + "': got '" + problem + "'");
    }
    // The numbers that are not given are filled up with zeros to four.
    check(version_numbers_of(u"2.1") == "2.1.0.0", "the version information's numbers of 2.1");
}

void manifest_level_rows()
{
    struct row {
        std::string manifest, level;
    };
    // The search has to follow the XML and not just look for the word level. An attribute whose
    // name merely ends in it, such as xlevel or ms:level, does not count, and a '>' inside quotes
    // does not end the element. Elements inside comments and CDATA sections are ignored, and a
    // comment that never closes hides everything after it. An element may carry a namespace
    // prefix, but its name must match in full. An empty expectation means that no level is found.
    const row rows[] = {
        {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", "asInvoker"},
        {"<ms:requestedExecutionLevel uiAccess = 'false'\n   level = 'highestAvailable' />", "highestAvailable"},
        {"<requestedExecutionLevel uiAccess=\"false\" level=\"requireAdministrator\"></requestedExecutionLevel>",
         "requireAdministrator"},
        {"<requestedPrivileges level=\"x\"/><requestedExecutionLevel xlevel=\"no\" level=\"asInvoker\"/>",
         "asInvoker"},
        {"<assembly><dependency/></assembly>", ""},
        {"<requestedExecutionLevel uiAccess=\"false\"/> level=\"asInvoker\"", ""},  // outside the element
        {"<requestedExecutionLevel level=\"odd\"/>", "odd"},  // as written; pack refuses it
        // Visual Studio's stock manifest: every level in a comment, the one
        // used after it.
        {"<?xml version=\"1.0\"?><!-- UAC Manifest Options\n"
         "<requestedExecutionLevel  level=\"asInvoker\" uiAccess=\"false\" />\n"
         "<requestedExecutionLevel  level=\"requireAdministrator\" uiAccess=\"false\" />\n-->\n"
         "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\" />",
         "highestAvailable"},
        {"<!-- <requestedExecutionLevel level=\"asInvoker\"/> -->", ""},
        {"<![CDATA[<requestedExecutionLevel level=\"asInvoker\"/>]]>", ""},
        {"<!-- never closed <requestedExecutionLevel level=\"asInvoker\"/>", ""},
        {"<requestedExecutionLevelX level=\"asInvoker\"/>", ""},  // another element
        {"<requestedExecutionLevel uiAccess=\"a>b\" level='highestAvailable'/>", "highestAvailable"},
        {"<requestedExecutionLevel ms:level=\"asInvoker\" level=\"highestAvailable\"/>", "highestAvailable"},
    };
    for (const row& r : rows)
        check(requested_execution_level((const unsigned char*)r.manifest.data(), r.manifest.size()) == r.level,
              "manifest '" + r.manifest.substr(0, 50) + "'");
    // Builds UTF-16 little-endian by hand: the byte order mark FF FE, then a zero byte after each
    // ASCII character. The size is passed along with the pointer, so the zero bytes do not end the
    // text.
    std::string wide = "\xFF\xFE";
    for (char c : std::string("<requestedExecutionLevel level=\"highestAvailable\"/>"))
        wide += std::string(1, c) + '\0';
    check(requested_execution_level((const unsigned char*)wide.data(), wide.size()) == "highestAvailable",
          "a UTF-16 manifest");
}

}  // namespace

void command_word_rows()
{
    // Each text's words, and the words shown again split back to the same.
    struct row {
        std::u16string text;
        std::vector<std::u16string> words;
    };
    // Backslashes are special only in front of a quote: there a pair gives one, and an odd one
    // left over makes the quote literal. In the third row three backslashes and a quote thus
    // become one backslash and a quote, while "end\\" keeps both of its own. Two quotes inside a
    // quoted part give one literal quote. Quotes do not split a word, so a"b c"d is the single
    // word "ab cd", and an empty pair is an empty word.
    const row rows[] = {
        {u"\"{APP}\\a b\\n.exe\" x", {u"{APP}\\a b\\n.exe", u"x"}},
        {u"  {APP}\\n.exe\t\"\"  y  ", {u"{APP}\\n.exe", u"", u"y"}},
        {u"p \"say \\\"hi\\\"\" \\\\\\\"", {u"p", u"say \"hi\"", u"\\\""}},
        {u"p \"dir\\\\\" back\\slash\\ end\\\\", {u"p", u"dir\\", u"back\\slash\\", u"end\\\\"}},
        {u"p \"in \"\"quotes\"\" here\" a\"b c\"d", {u"p", u"in \"quotes\" here", u"ab cd"}},
        {u"p \"unterminated quote", {u"p", u"unterminated quote"}},
        {u"p \"\u00fcn\u00efc\u00f6d\u00e9 \u20ac\"", {u"p", u"\u00fcn\u00efc\u00f6d\u00e9 \u20ac"}},
        {u"p \"line\nfeed\" \"v\vtab\"", {u"p", u"line\nfeed", u"v\vtab"}},
    };
    for (const row& r : rows) {
        std::vector<std::u16string> words = split_command(r.text);
        check(words == r.words, "command '" + shown(r.text) + "': split differently");
        // shown_command may write the command differently from the row's text; what counts is that
        // splitting its output gives the same words.
        check(split_command(shown_command(r.words)) == r.words,
              "command '" + shown(r.text) + "': shown as '" + shown(shown_command(r.words)) +
                  "', splits back differently");
    }
    struct check_row {
        std::vector<std::u16string> words;
        const char* fragment;  // empty: accepted
        std::u16string program;
    };
    const check_row checks[] = {
        {{u"{APP}\\bin\\node.exe", u"{LAUNCHER}", u"{launcher_dir}\\x", u"{APP}"}, "", u"bin\\node.exe"},
        {{u"{app}\\N.EXE", u"{}", u"{x", u"{ APP}"}, "", u"N.EXE"},
        {{}, "empty", u""},
        {{u"{APP}\\n.exe", u"{TEMP}"}, "unknown placeholder {TEMP}", u""},
        {{u"{APP}\\{PID}.exe"}, "unknown placeholder", u""},
        {{u"{APP}\\{APP}.exe"}, "{APP}\\NAME.exe", u""},
        {{u"n.exe"}, "{APP}\\NAME.exe", u""},
        {{u"{LAUNCHER}"}, "{APP}\\NAME.exe", u""},
        {{u"{APP}\\"}, "empty name", u""},
        {{u"{APP}n.exe"}, "{APP}\\NAME.exe", u""},
        {{u"{APP}\\..\\n.exe"}, "leave", u""},
        {{u"{APP}\\a\\\\n.exe"}, "empty", u""},
        {{u"{APP}\\C:\\n.exe"}, "drive letter", u""},
        {{u"{APP}\\go.Cmd"}, "batch file", u""},
        {{u"{APP}\\go.bat"}, "batch file", u""},
        {{u"{APP}\\readme.txt"}, "not a program", u""},
    };
    for (const check_row& c : checks) {
        std::u16string program;
        std::string problem = command_problem(c.words, program);
        // `program` is compared only where the words are accepted; on the other rows it is left
        // empty.
        bool ok = *c.fragment == 0 ? problem.empty() && program == c.program
                                   : problem.find(c.fragment) != std::string::npos;
        check(ok, "command '" + shown(shown_command(c.words)) + "': got '" + problem + "'");
    }
}

int main()
{
    // The tables build their own data and share none, so their order matters only for the order of
    // the printed failures.
    component_rows();
    entry_name_rows();
    clash_rows();
    template_rows();
    template_folder_rows();
    placeholder_table_rows();
    template_rule_rows();
    window_rows();
    window_report_rows();
    command_word_rows();
    parse_rows();
    exclude_rows();
    version_rows();
    manifest_level_rows();
    return table_result();
}
