// Reporting routines; see report.h. Standard output and error are unbuffered
// (console_streams), so every message is complete before the process ends.
#include "launcher/report.h"
#include "launcher/messages.h"
#include "launcher/system_text.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

void fatal_error(const char *message)
{
    puts(message);
    exit(2);
}

void print_system_error(const char *message, DWORD code)
{
    char *system_text = NULL;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   NULL, code, 0x409, (char *)&system_text, 0, NULL);
    if (system_text != NULL) {
        drop_message_inserts(system_text);  // no arguments to fill them with
    }
    // A code without a US-English text (no English message tables on the
    // system) leaves the pointer unset: an empty text stands in its place.
    // The text is not released: the process ends right after.
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)code,
            system_text != NULL ? system_text : "");
}

void fatal_template_error(const wchar_t *path_template)
{
    fprintf(stderr, MESSAGE_TEMPLATE_FORMAT, path_template);
    abnormal_end();
}

void abnormal_end(void)
{
    // The runtime's abort() may print its own text or, in a GUI program,
    // show a message box. Raising SIGABRT with its default action ends the
    // process with the same status (3) and says nothing.
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) {
    }
}
