// System texts without inserts: a table of texts as the system returns them
// when asked without arguments, and what the launcher prints of them.
#include "launcher/system_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(system_text, inserts_are_dropped)
{
    struct {
        const char *text;
        const char *printed;
    } cases[] = {
        {"Bad EXE format for %1.\r\n", "Bad EXE format for.\r\n"},
        {"%1 is not a valid Win32 application.\r\n", "is not a valid Win32 application.\r\n"},
        {"The file %1 is missing", "The file is missing"},
        {"from %1 to %2", "from to"},
        {"%1", ""},
        {"a%12b", "ab"},                   // two digits at most
        {"a%123b", "a3b"},
        {"count %1!u! left", "count left"},
        {"odd %1!u left", "odd!u left"},   // an unclosed format is no part of it
        {"100%% sure", "100%% sure"},      // an escaped percent sign
        {"%0 and % 1 and %x", "%0 and % 1 and %x"},
        {"no inserts.\r\n", "no inserts.\r\n"},
        {"", ""},
        {"end %", "end %"},
    };
    for (auto c : cases) {
        std::string text = c.text;
        drop_message_inserts(&text[0]);
        EXPECT_EQ(std::string(c.printed), std::string(text.c_str())) << testing::PrintToString(c.text);
    }
}
