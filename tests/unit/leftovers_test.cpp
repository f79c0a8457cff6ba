// The leftover sweep's decisions without system calls: where a template puts
// {PID} and {TIME}, the name pattern made from its expanded parts, which
// names match it, and when a run is certainly over.
#include "handoff/leftovers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Copies out the units that a span covers. A span holds a start and a length but no text, so it
// means something only with the very template that was searched. An empty span right at the end of
// the text is valid: substr accepts a start equal to the size and throws only beyond it.
std::wstring span_text(const std::wstring &text, text_span span)
{
    return text.substr(span.start, span.length);
}

// A template qualifies only with exactly one {PID} and one {TIME}, in either order and any letter
// case. Other placeholders stay unexpanded inside the parts. "{TEMP}\run-{time}.{Pid}.d" splits
// into head "{TEMP}\run-", middle "." and tail ".d", with pid_first false because the time stands
// first.
TEST(FindRunPlaceholders, Table)
{
    struct row {
        const wchar_t *path_template;
        bool found;
        // Rows that expect no match leave these null, so they may be read only where found is
        // true.
        const wchar_t *head, *middle, *tail;
        bool pid_first;
    };
    const row rows[] = {
        {L"{TEMP}\\onefile_{PID}_{TIME}", true, L"{TEMP}\\onefile_", L"_", L"", true},
        {L"{TEMP}\\run-{time}.{Pid}.d", true, L"{TEMP}\\run-", L".", L".d", false},
        {L"{CACHE_DIR}\\{COMPANY}\\x_{PID}_{TIME}_{VERSION}", true, L"{CACHE_DIR}\\{COMPANY}\\x_", L"_",
         L"_{VERSION}", true},
        // A second "{" opens the name afresh, as the expansion reads it.
        {L"{TEMP}\\a{{PID}_{x{TIME}", true, L"{TEMP}\\a{", L"_{x", L"", true},
        {L"{TEMP}\\onefile", false},
        {L"{TEMP}\\onefile_{PID}", false},
        {L"{TEMP}\\onefile_{TIME}", false},
        {L"{TEMP}\\{PID}_{PID}_{TIME}", false},
        {L"{TEMP}\\{PID}_{TIME}_{time}", false},
        {L"{TEMP}\\}{PID}_{TIME}", false},
        // Unclosed at the end: dropped by the expansion, no placeholder.
        {L"{TEMP}\\{PID}_{TIME", false},
        {L"{TEMP}\\{PIDS}_{TIME}", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "template " << testing::PrintToString(std::wstring(r.path_template)));
        run_placeholders found;
        // A wrong result ends the test here, so the spans are never checked after a search that
        // disagreed with its row.
        ASSERT_EQ(find_run_placeholders(r.path_template, &found), r.found);
        if (r.found) {
            EXPECT_EQ(span_text(r.path_template, found.head), r.head);
            EXPECT_EQ(span_text(r.path_template, found.middle), r.middle);
            EXPECT_EQ(span_text(r.path_template, found.tail), r.tail);
            EXPECT_EQ(found.pid_first, r.pid_first);
        }
    }
}

// The head is cut at its last separator, "\" or "/": what stands before it is the directory, what
// follows begins the name. "D:/tmp/run_" gives "D:/tmp" and "run_", and a head ending in a
// separator gives an empty start. A digit next to a number would blur where it ends: with the tail
// "7", time 5 would be written "57".
TEST(MakeLeftoverPattern, Table)
{
    struct row {
        const wchar_t *head, *middle, *tail;
        bool made;
        const wchar_t *directory, *start;
    };
    const row rows[] = {
        {L"C:\\users\\me\\Temp\\onefile_", L"_", L"", true, L"C:\\users\\me\\Temp", L"onefile_"},
        {L"\\\\server\\share\\x", L"-", L".d", true, L"\\\\server\\share", L"x"},
        {L"C:\\Temp\\", L"_", L"", true, L"C:\\Temp", L""},
        {L"D:/tmp/run_", L"_", L"", true, L"D:/tmp", L"run_"},
        // Relative directories: the current directory's.
        {L"onefile_", L"_", L"", false},
        {L"Temp\\onefile_", L"_", L"", false},
        {L"C:onefile_", L"_", L"", false},
        // The numbers must stay apart and in the last component.
        {L"C:\\Temp\\x", L"", L"", false},
        {L"C:\\Temp\\x", L"1_", L"", false},
        {L"C:\\Temp\\x", L"_", L"7", false},
        {L"C:\\Temp\\x", L"\\", L"", false},
        {L"C:\\Temp\\x", L"_", L"\\app", false},
        {L"C:\\Temp\\x", L"_", L"/app", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "head " << testing::PrintToString(std::wstring(r.head)) << " middle "
                                        << testing::PrintToString(std::wstring(r.middle)) << " tail "
                                        << testing::PrintToString(std::wstring(r.tail)));
        // One object serves all rows, so each successful row must also replace the texts of the
        // row before, even with an empty one: the third row's start is "" after "x".
        static leftover_pattern pattern;
        ASSERT_EQ(make_leftover_pattern(r.head, r.middle, r.tail, true, &pattern), r.made);
        if (r.made) {
            EXPECT_STREQ(pattern.directory, r.directory);
            EXPECT_STREQ(pattern.start, r.start);
            EXPECT_STREQ(pattern.middle, r.middle);
            EXPECT_STREQ(pattern.tail, r.tail);
        }
    }
}

// A part that is too long must be refused, not cut, since a shortened directory or name part would
// describe other files. Each capacity includes the terminating zero.
TEST(MakeLeftoverPattern, PartsAtTheirCapacity)
{
    static leftover_pattern pattern;
    // Three units of "C:\" and capacity - 4 of "d" make capacity - 1, the longest directory that
    // fits. One more "d" leaves no room for the zero.
    std::wstring directory = L"C:\\" + std::wstring(LEFTOVER_PATH_CAPACITY - 4, L'd');
    EXPECT_TRUE(make_leftover_pattern((directory + L"\\x").c_str(), L"_", L"", true, &pattern));
    EXPECT_FALSE(make_leftover_pattern((directory + L"d\\x").c_str(), L"_", L"", true, &pattern));
    // With "_" in front this is capacity - 1 units and fits; with "_m" it is capacity units and
    // must fail, whether as middle, tail or start.
    std::wstring longest = std::wstring(LEFTOVER_NAME_CAPACITY - 2, L'm');
    EXPECT_TRUE(make_leftover_pattern(L"C:\\x\\", (L"_" + longest).c_str(), L"", true, &pattern));
    EXPECT_FALSE(make_leftover_pattern(L"C:\\x\\", (L"_m" + longest).c_str(), L"", true, &pattern));
    EXPECT_FALSE(make_leftover_pattern(L"C:\\x\\", L"_", (L"_m" + longest).c_str(), true, &pattern));
    EXPECT_FALSE(make_leftover_pattern((L"C:\\x\\_m" + longest).c_str(), L"_", L"", true, &pattern));
}

// The whole name must match, case included, and each number must be written as plain decimal
// without sign or leading zero. The limits matter because 4294967296 would wrap to process 0 in 32
// bits, and 18446744073709551616 to time 0 in 64.
TEST(MatchLeftoverName, Table)
{
    static leftover_pattern pid_first;
    static leftover_pattern time_first;
    ASSERT_TRUE(make_leftover_pattern(L"C:\\Temp\\onefile_", L"_", L"", true, &pid_first));
    // Here the first number is the time, so the 32-bit limit has to move to the second one:
    // "run-1.4294967296.d" fails.
    ASSERT_TRUE(make_leftover_pattern(L"C:\\Temp\\run-", L".", L".d", false, &time_first));
    struct row {
        const leftover_pattern *pattern;
        const wchar_t *name;
        bool matches;
        DWORD pid;
        unsigned long long time;
    };
    const row rows[] = {
        {&pid_first, L"onefile_4242_133809912345678901", true, 4242, 133809912345678901ULL},
        {&pid_first, L"onefile_1_1", true, 1, 1},
        {&pid_first, L"onefile_4294967295_18446744073709551615", true, 4294967295u, 18446744073709551615ULL},
        {&pid_first, L"onefile_4294967296_1", false},
        {&pid_first, L"onefile_1_18446744073709551616", false},
        {&pid_first, L"onefile_99999999999999999999999_1", false},
        {&pid_first, L"onefile_0_133809912345678901", false},
        {&pid_first, L"onefile_04242_133809912345678901", false},
        {&pid_first, L"onefile_4242_0133809912345678901", false},
        {&pid_first, L"onefile_4242_", false},
        {&pid_first, L"onefile__133809912345678901", false},
        {&pid_first, L"onefile_4242_133809912345678901_x", false},
        {&pid_first, L"onefile_4242_1338099123456789x1", false},
        {&pid_first, L"onefile_4242-133809912345678901", false},
        {&pid_first, L"Onefile_4242_133809912345678901", false},
        {&pid_first, L"onefile_+4242_133809912345678901", false},
        {&pid_first, L"xonefile_4242_133809912345678901", false},
        {&pid_first, L"onefile_4242", false},
        {&pid_first, L"", false},
        {&time_first, L"run-133809912345678901.4242.d", true, 4242, 133809912345678901ULL},
        {&time_first, L"run-133809912345678901.4242", false},
        {&time_first, L"run-1.4294967296.d", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "name " << testing::PrintToString(std::wstring(r.name)));
        DWORD pid = 0;
        unsigned long long time = 0;
        // The two outputs are compared only after a match; nothing here fixes what a failed match
        // leaves in them.
        ASSERT_EQ(match_leftover_name(r.pattern, r.name, &pid, &time), r.matches);
        if (r.matches) {
            EXPECT_EQ(pid, r.pid);
            EXPECT_EQ(time, r.time);
        }
    }
}

// The answer is true only on proof, so an unknown owner counts as possibly running. The run time
// is tested against its lower bound first of all: a time below EARLIEST_RUN_TIME gives false even
// for an absent owner, while the bound itself is accepted.
TEST(RunCertainlyOver, Table)
{
    const unsigned long long run = 133809912345678901ULL;
    struct row {
        owner_state owner;
        // The creation counts only for a living owner. Absent and ended rows pass 0, which lies
        // far before the run time, and still expect true.
        unsigned long long creation, run_time;
        bool over;
    };
    const row rows[] = {
        {owner_absent, 0, run, true},
        {owner_ended, 0, run, true},
        {owner_unknown, 0, run, false},
        // The run's own process: created just before it read the clock.
        {owner_alive, run - 1000, run, false},
        {owner_alive, run - 10000000ULL * 3600, run, false},
        {owner_alive, run, run, false},
        // Within the slack a clock tick may put the creation after the time.
        {owner_alive, run + OWNER_CLOCK_SLACK, run, false},
        // Created later: the identifier was handed out again.
        {owner_alive, run + OWNER_CLOCK_SLACK + 1, run, true},
        {owner_alive, run + 10000000ULL * 3600, run, true},
        // Times before 2020 were handed in, not read from the clock.
        {owner_absent, 0, EARLIEST_RUN_TIME - 1, false},
        {owner_ended, 0, 100000000000000000ULL, false},
        {owner_alive, run, EARLIEST_RUN_TIME - 1, false},
        {owner_absent, 0, EARLIEST_RUN_TIME, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "owner " << r.owner << " creation " << r.creation << " time "
                                        << r.run_time);
        EXPECT_EQ(run_certainly_over(r.owner, r.creation, r.run_time), r.over);
    }
}

}  // namespace
