// The names in a cache folder: the application's key, the cache's name and
// the exact forms a start takes for its own (tables, no system calls).
#include "cache/cache_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring key_text(const unsigned char key[CACHE_KEY_BYTES])
{
    unsigned char identity[CACHE_NAME_IDENTITY_BYTES] = {0};
    wchar_t name[CACHE_NAME_CAPACITY];
    make_cache_name(key, identity, false, name);
    return std::wstring(name, CACHE_KEY_UNITS);
}

std::wstring key_of(const wchar_t *module, const wchar_t *launcher, const wchar_t *company, const wchar_t *product)
{
    unsigned char key[CACHE_KEY_BYTES];
    cache_application_key(module, launcher, company, product, key);
    return key_text(key);
}

}  // namespace

TEST(cache_names, key_tells_applications_apart_not_versions)
{
    std::wstring base = key_of(L"app.dll", L"tool.exe", L"Co", L"Suite");
    EXPECT_EQ(base.size(), (size_t)CACHE_KEY_UNITS);
    // The same application: letter case of the names, ".exe" or not.
    EXPECT_EQ(key_of(L"APP.DLL", L"Tool.EXE", L"Co", L"Suite"), base);
    EXPECT_EQ(key_of(L"app.dll", L"tool", L"Co", L"Suite"), base);
    // Another application of the suite: another module, another launcher,
    // other texts; the texts' parts never run together.
    for (const std::wstring &other :
         {key_of(L"other.dll", L"tool.exe", L"Co", L"Suite"), key_of(L"app.dll", L"other.exe", L"Co", L"Suite"),
          key_of(L"app.dll", L"tool.exe", L"Co2", L"Suite"), key_of(L"app.dll", L"tool.exe", L"Co", L"suite"),
          key_of(L"app.dll", L"tool.exe", L"CoS", L"uite"), key_of(L"app.dlltool", L"", L"Co", L"Suite")}) {
        EXPECT_NE(other, base);
    }
}

TEST(cache_names, name_and_its_forms)
{
    unsigned char key[CACHE_KEY_BYTES] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    unsigned char identity[CACHE_NAME_IDENTITY_BYTES];
    for (int i = 0; i < CACHE_NAME_IDENTITY_BYTES; ++i) {
        identity[i] = (unsigned char)(0xf0 + i);
    }
    wchar_t name[CACHE_NAME_CAPACITY];
    make_cache_name(key, identity, false, name);
    EXPECT_STREQ(name, L"0123456789abcdef-f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    make_cache_name(key, identity, true, name);
    EXPECT_STREQ(name, L"0123456789abcdef-f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff-admin");
    EXPECT_EQ(wcslen(name), (size_t)CACHE_DIRECTORY_NAME_UNITS);

    const std::wstring own = L"0123456789abcdef-";
    const std::wstring id = L"00112233445566778899aabbccddeeff";
    struct {
        std::wstring name;
        cache_name_kind kind;
        uint32_t pid;
        uint64_t created;
    } rows[] = {
        {own + id, cache_name_cache, 0, 0},
        {own + id + L"-admin", cache_name_cache, 0, 0},
        {own + id + L".new42_133809912345678901", cache_name_private, 42, 133809912345678901ULL},
        {own + id + L"-admin.old4294967295_18446744073709551615", cache_name_private, 4294967295u,
         18446744073709551615ULL},
        // Not the launcher's forms: what a victim folder or a planter may hold.
        {id, cache_name_other},                                    // an earlier launcher's name
        {L"0123456789abcdef0123456789abcdef", cache_name_other},  // 32 hex alone
        {own + id + L"-profile", cache_name_other},
        {own + id + L"ab", cache_name_other},
        {own + id.substr(0, 31), cache_name_other},
        {own + L"00112233445566778899AABBCCDDEEFF", cache_name_other},  // upper case
        {L"0123456789abcdee-" + id, cache_name_other},                 // another application
        {L"0123456789ABCDEF-" + id, cache_name_other},
        {own + id + L"-admin-admin", cache_name_other},
        {own + id + L".new", cache_name_other},
        {own + id + L".new42", cache_name_other},
        {own + id + L".new42_", cache_name_other},
        {own + id + L".new042_7", cache_name_other},
        {own + id + L".new0_7", cache_name_other},
        {own + id + L".new4294967296_7", cache_name_other},
        {own + id + L".new42_18446744073709551616", cache_name_other},
        {own + id + L".new42_7x", cache_name_other},
        {own + id + L".tmp42_7", cache_name_other},
        {L"", cache_name_other},
        // The sweep's note, and the copy it is written under.
        {L"0123456789abcdef.sweep", cache_name_other},
        {L"0123456789abcdef.sweep~42_133809912345678901", cache_name_note_copy, 42, 133809912345678901ULL},
        {L"0123456789abcdef.sweep~4294967295_18446744073709551615", cache_name_note_copy, 4294967295u,
         18446744073709551615ULL},
        {L"0123456789abcdef.sweep~", cache_name_other},
        {L"0123456789abcdef.sweep~42", cache_name_other},
        {L"0123456789abcdef.sweep~042_7", cache_name_other},
        {L"0123456789abcdef.sweep~42_7.txt", cache_name_other},
        {L"0123456789abcdee.sweep~42_7", cache_name_other},  // another application's
        {L"0123456789abcdef.Sweep~42_7", cache_name_other},
    };
    for (const auto &row : rows) {
        cache_name_match found = {0, 0};
        EXPECT_EQ(match_cache_name(row.name.c_str(), key, &found), row.kind) << row.name;
        if (row.kind == cache_name_private || row.kind == cache_name_note_copy) {
            EXPECT_EQ(found.pid, row.pid) << row.name;
            EXPECT_EQ(found.created, row.created) << row.name;
        }
    }
}
