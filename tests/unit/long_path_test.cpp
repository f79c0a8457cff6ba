// The long form of the clean-up's paths: each kind of absolute path, a text
// already in the long form, and the capacity bound at the unit where the
// result stops fitting.
#include "files/long_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(long_path, forms)
{
    struct row {
        const wchar_t *path;
        const wchar_t *long_form;
    } rows[] = {
        {L"C:\\t\\onefile_1_2", L"\\\\?\\C:\\t\\onefile_1_2"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
        {L"\\\\?\\C:\\t", L"\\\\?\\C:\\t"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        // One backslash is no UNC start.
        {L"\\t", L"\\\\?\\\\t"},
    };
    for (const row &r : rows) {
        wchar_t out[64];
        EXPECT_TRUE(long_path_form(r.path, out, 64)) << r.path;
        EXPECT_EQ(std::wstring(out), r.long_form) << r.path;
    }
}

TEST(long_path, capacity_bound)
{
    struct row {
        const wchar_t *path;
        size_t result_length;
    } rows[] = {
        {L"C:\\abc", 10},
        {L"\\\\s\\x", 11},
        {L"\\\\?\\C:\\abc", 10},
    };
    for (const row &r : rows) {
        std::vector<wchar_t> out(r.result_length + 2, L'#');
        // Exactly fits with its zero; one unit less does not, and nothing
        // is written past the capacity.
        EXPECT_TRUE(long_path_form(r.path, out.data(), r.result_length + 1)) << r.path;
        EXPECT_EQ(std::wstring(out.data()).size(), r.result_length) << r.path;
        out.assign(r.result_length + 2, L'#');
        EXPECT_FALSE(long_path_form(r.path, out.data(), r.result_length)) << r.path;
        EXPECT_EQ(out[0], L'\0') << r.path;
        EXPECT_EQ(out[r.result_length], L'#') << r.path;
    }
    wchar_t none = L'#';
    EXPECT_FALSE(long_path_form(L"C:\\", &none, 0));
    EXPECT_EQ(none, L'#');
}

}  // namespace
