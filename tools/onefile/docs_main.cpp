// onefile_docs: writes the manual page or the bash completion made from
// onefile's command table (generated_docs.h) on stdout, for the build.
//   onefile_docs manual VERSION DATE
//   onefile_docs bash-completion
// Exit code 2 on other arguments.
#include "generated_docs.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    std::string text;
    if (argc == 4 && strcmp(argv[1], "manual") == 0)
        text = manual_page(argv[2], argv[3]);
    else if (argc == 2 && strcmp(argv[1], "bash-completion") == 0)
        text = bash_completion();
    else {
        fprintf(stderr, "usage: onefile_docs manual VERSION DATE | bash-completion\n");
        return 2;
    }
    return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0 ? 0 : 1;
}
