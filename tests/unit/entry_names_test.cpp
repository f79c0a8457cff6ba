// Payload entry names: which ones stay inside the target directory and
// which ones the file system would read as something else. Pure functions,
// one table each.
#include "payload/entry_names.h"

#include <gtest/gtest.h>

TEST(entry_names, name_stays_inside)
{
    struct {
        const wchar_t *name;
        bool inside;
    } cases[] = {
        {L"a.dll", true},
        {L"sub\\deeper\\f.txt", true},
        {L"..a\\b..", true},  // dots within a name are no parent step
        {L"...", false},
        {L"..", false},
        {L"..\\x", false},
        {L"a\\..\\..\\x", false},
        {L"a/../../x", false},  // either separator
        {L".. \\x", false},    // Windows drops trailing dots and spaces
        {L"a\\. .\\x", false},
        {L"a\\.", true},       // the same directory: inside (name_is_plain refuses it)
        {L"a\\ .", true},
        {L"", true},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.inside, name_stays_inside(c.name)) << testing::PrintToString(c.name);
    }
}

TEST(entry_names, name_is_plain)
{
    struct {
        const wchar_t *name;
        bool plain;
    } cases[] = {
        {L"test_app.dll", true},
        {L"sub\\deeper\\data.txt", true},
        {L"CONSOLE.txt", true},
        {L"COM10", true},
        {L"COM0", true},  // no device on the launcher's side
        {L"LPT", true},
        {L"xCON", true},
        {L"con_x\\a", true},
        {L".hidden", true},
        {L"a b", true},
        // Device names, in any letter case, with extensions, at any level.
        {L"CON", false},
        {L"prn", false},
        {L"Aux.txt", false},
        {L"NUL", false},
        {L"nul.tar.gz", false},
        {L"COM1", false},
        {L"com9.log", false},
        {L"LPT1", false},
        {L"lpt9", false},
        {L"COM\u00b9", false},  // superscript digits name the same ports
        {L"LPT\u00b3.x", false},
        {L"CON .txt", false},   // spaces before the extension are dropped
        {L"sub\\NUL", false},
        {L"sub/aux\\x.txt", false},
        // Colons: drive-relative paths and alternate data streams.
        {L"a:b", false},
        {L"C:\\x", false},
        {L"f.txt::$DATA", false},
        // Trailing dots and spaces of any component.
        {L"x.", false},
        {L"x ", false},
        {L"dir.\\f", false},
        {L"dir \\f", false},
        {L"a/b./c", false},
        {L".", false},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.plain, name_is_plain(c.name)) << testing::PrintToString(c.name);
    }
}
