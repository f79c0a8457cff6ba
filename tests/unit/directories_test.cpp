// Directory creation: the remembered table, the top-down creation of missing
// ancestors, and the protected access rights of what ensure_directory makes.
// Each test starts from an empty table (created_directories_count = 0; the
// old texts are simply left behind, as the table never releases them) and
// works below its own directory in the temporary directory, removed again
// afterwards. Calls that reach the system are told apart from remembered
// ones by the table's growth and by deleting directories behind its back.
#include "paths/directories.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace {

const int abort_status = 3;

std::wstring without_trailing_backslashes(std::wstring text)
{
    while (!text.empty() && text.back() == L'\\') {
        text.pop_back();
    }
    return text;
}

// Paths past MAX_PATH need the "\\?\" form for the checks and the removal.
std::wstring long_form(const std::wstring &path)
{
    return L"\\\\?\\" + path;
}

bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(long_form(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Deletes a tree of any depth without recursion.
void remove_tree(const std::wstring &root)
{
    std::vector<std::wstring> pending{root}, directories;
    while (!pending.empty()) {
        std::wstring directory = pending.back();
        pending.pop_back();
        directories.push_back(directory);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(long_form(directory + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            continue;
        }
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring path = directory + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                pending.push_back(path);
            } else {
                DeleteFileW(long_form(path).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    for (auto d = directories.rbegin(); d != directories.rend(); ++d) {
        RemoveDirectoryW(long_form(*d).c_str());
    }
}

std::wstring profile_directory()
{
    wchar_t folder[MAX_PATH];
    EXPECT_EQ(S_OK, SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, SHGFP_TYPE_CURRENT, folder));
    return without_trailing_backslashes(folder);
}

std::vector<std::wstring> table()
{
    return std::vector<std::wstring>(created_directories, created_directories + created_directories_count);
}

// Entries added to the table since it held `before` entries.
std::vector<std::wstring> added_since(size_t before)
{
    std::vector<std::wstring> all = table();
    return std::vector<std::wstring>(all.begin() + (std::ptrdiff_t)before, all.end());
}

class directories : public testing::Test {
protected:
    std::wstring base;  // this test's own directory, not yet made

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        created_directories_count = 0;
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        base = without_trailing_backslashes(temp) + L"\\dirs_" + std::to_wstring(GetCurrentProcessId()) +
               L"_" + std::wstring(info->name(), info->name() + strlen(info->name()));
        remove_tree(base);
        ASSERT_FALSE(exists(base));
    }

    void TearDown() override { remove_tree(base); }

    // The table as a first call leaves it: the profile directory only.
    void seed_table()
    {
        ASSERT_TRUE(ensure_directory(L"C:"));
        ASSERT_EQ(1, created_directories_count);
    }
};

TEST_F(directories, first_call_seeds_the_profile_directory)
{
    const std::wstring home = profile_directory();
    ASSERT_TRUE(is_directory(home));

    // A first call for some other directory.
    EXPECT_TRUE(ensure_directory(base.c_str()));
    EXPECT_TRUE(is_directory(base));
    EXPECT_EQ((std::vector<std::wstring>{home, base}), table());

    // A first call for the profile directory itself: found in the table
    // just seeded, so not passed to the system (no second entry).
    created_directories_count = 0;
    EXPECT_TRUE(ensure_directory(home.c_str()));
    EXPECT_EQ((std::vector<std::wstring>{home}), table());
}

TEST_F(directories, remembered_directory_is_not_made_again)
{
    ASSERT_TRUE(ensure_directory(base.c_str()));
    const int count = created_directories_count;
    ASSERT_TRUE(RemoveDirectoryW(base.c_str()));

    EXPECT_TRUE(ensure_directory(base.c_str()));
    EXPECT_FALSE(exists(base)) << "a remembered directory was passed to the system";
    EXPECT_EQ(count, created_directories_count);
}

TEST_F(directories, letter_case_makes_a_second_entry)
{
    const std::wstring lower = base + L"\\case";
    const std::wstring upper = base + L"\\CASE";
    ASSERT_TRUE(ensure_directory(base.c_str()));
    ASSERT_TRUE(ensure_directory(lower.c_str()));
    const size_t before = table().size();

    EXPECT_TRUE(ensure_directory(upper.c_str()));
    EXPECT_EQ((std::vector<std::wstring>{upper}), added_since(before));
    EXPECT_TRUE(ensure_directory(upper.c_str()));
    EXPECT_EQ((std::vector<std::wstring>{upper}), added_since(before));
}

TEST_F(directories, drives)
{
    seed_table();
    // A drive is taken as existing, without the system and without an entry,
    // whatever its letter.
    for (const wchar_t *drive : {L"C:", L"D:", L"Q:", L"?:"}) {
        EXPECT_TRUE(ensure_directory(drive)) << testing::PrintToString(drive);
    }
    EXPECT_EQ(1, created_directories_count);

    // A drive's root is an ordinary path: the system is asked, and what it
    // reports as existing is remembered (Wine reports ERROR_ALREADY_EXISTS).
    EXPECT_TRUE(ensure_directory(L"C:\\"));
    EXPECT_EQ((std::vector<std::wstring>{L"C:\\"}), added_since(1));
}

TEST_F(directories, refused_creation_is_false_and_not_remembered)
{
    seed_table();
    const std::wstring orphan = base + L"\\missing\\child";
    EXPECT_FALSE(ensure_directory(orphan.c_str()));
    EXPECT_EQ(1, created_directories_count);
    EXPECT_FALSE(exists(orphan));

    // A file of that name counts as an existing directory.
    ASSERT_TRUE(ensure_directory(base.c_str()));
    const std::wstring file = base + L"\\plain_file";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    CloseHandle(handle);
    EXPECT_TRUE(ensure_directory(file.c_str()));
    EXPECT_EQ(file, table().back());
}

TEST_F(directories, full_table_still_makes_directories)
{
    seed_table();
    ASSERT_TRUE(ensure_directory(base.c_str()));
    // Fill the table up to one free entry with texts no test path matches.
    while (created_directories_count < CREATED_DIRECTORIES_CAPACITY - 1) {
        std::wstring filler = L"Q:\\filler\\" + std::to_wstring(created_directories_count);
        created_directories[created_directories_count++] = _wcsdup(filler.c_str());
    }
    const std::wstring last = base + L"\\last_remembered";
    const std::wstring unremembered = base + L"\\not_remembered";

    EXPECT_TRUE(ensure_directory(last.c_str()));
    EXPECT_EQ(CREATED_DIRECTORIES_CAPACITY, created_directories_count);
    EXPECT_EQ(last, created_directories[CREATED_DIRECTORIES_CAPACITY - 1]);

    EXPECT_TRUE(ensure_directory(unremembered.c_str()));
    EXPECT_TRUE(is_directory(unremembered));
    EXPECT_EQ(CREATED_DIRECTORIES_CAPACITY, created_directories_count);

    // Not remembered: deleted behind the table's back, it is made again.
    ASSERT_TRUE(RemoveDirectoryW(unremembered.c_str()));
    EXPECT_TRUE(ensure_directory(unremembered.c_str()));
    EXPECT_TRUE(is_directory(unremembered));
    EXPECT_EQ(CREATED_DIRECTORIES_CAPACITY, created_directories_count);

    // The entries of a full table are still used.
    ASSERT_TRUE(RemoveDirectoryW(last.c_str()));
    EXPECT_TRUE(ensure_directory(last.c_str()));
    EXPECT_FALSE(exists(last));
}

TEST_F(directories, parents_of_a_path_without_a_parent)
{
    // Nothing above: ensure_directory is not called at all (the table
    // stays unseeded).
    for (const wchar_t *path : {L"file.dll", L"\\file.dll", L"", L"\\"}) {
        ensure_parent_directories(path);
        EXPECT_EQ(0, created_directories_count) << testing::PrintToString(path);
    }
    // Only the drive is above.
    ensure_parent_directories(L"C:\\file.dll");
    EXPECT_EQ(1, created_directories_count);
}

TEST_F(directories, parents_are_made_top_down_each_once)
{
    const std::wstring file = base + L"\\a\\b\\c\\file.dll";
    const std::vector<std::wstring> chain = {base, base + L"\\a", base + L"\\a\\b", base + L"\\a\\b\\c"};
    // The climb stops at the first level the system makes (its parent
    // exists); from there each level is made once, top down. With the top
    // of the chain present but unknown, the climb stops below it.
    struct {
        bool top_exists;
        std::vector<std::wstring> added;
    } cases[] = {
        {false, chain},
        {true, std::vector<std::wstring>(chain.begin() + 1, chain.end())},
    };
    for (auto &c : cases) {
        remove_tree(base);
        created_directories_count = 0;
        seed_table();
        if (c.top_exists) {
            ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL));
        }
        ensure_parent_directories(file.c_str());
        EXPECT_EQ(c.added, added_since(1)) << "top exists: " << c.top_exists;
        for (const std::wstring &level : chain) {
            EXPECT_TRUE(is_directory(level)) << level;
        }
        EXPECT_FALSE(exists(file));

        // All known now: nothing further is made or added.
        ensure_parent_directories(file.c_str());
        EXPECT_EQ(c.added, added_since(1)) << "top exists: " << c.top_exists;
    }
}

TEST_F(directories, deep_chain_of_a_4095_unit_path)
{
    // 400 missing levels: more than the main thread's stack would hold with
    // a 4096-unit copy per level. The last part pads the path to 4095 units,
    // the longest accepted; it is the path's own name and is not made.
    const size_t levels = 400;
    std::vector<std::wstring> chain;
    std::wstring directory = base;
    chain.push_back(directory);
    for (size_t i = 1; i < levels; ++i) {
        directory += L"\\d";
        chain.push_back(directory);
    }
    std::wstring path = directory + L"\\";
    ASSERT_LT(path.size(), 4095u);
    path += std::wstring(4095 - path.size(), L'f');
    ASSERT_EQ(4095u, path.size());

    seed_table();
    ensure_parent_directories(path.c_str());

    EXPECT_EQ(chain, added_since(1));
    size_t missing = 0;
    for (const std::wstring &level : chain) {
        missing += is_directory(level) ? 0 : 1;
    }
    EXPECT_EQ(0u, missing);
    EXPECT_FALSE(exists(path));
}

TEST_F(directories, parents_of_a_null_or_overlong_path_abort)
{
    EXPECT_EXIT(ensure_parent_directories(NULL), testing::ExitedWithCode(abort_status), "^$");
    const std::wstring overlong = base + L"\\" + std::wstring(4096 - base.size() - 1, L'f');
    ASSERT_EQ(4096u, overlong.size());
    EXPECT_EXIT(ensure_parent_directories(overlong.c_str()), testing::ExitedWithCode(abort_status), "^$");
}

// Access rights.

struct allowed_entry {
    BYTE flags;
    ACCESS_MASK mask;
    std::vector<BYTE> sid;
};

std::vector<BYTE> sid_bytes(PSID sid)
{
    BYTE *bytes = (BYTE *)sid;
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The DACL of a file or directory: its control flags and allow entries.
bool read_dacl(const std::wstring &path, SECURITY_DESCRIPTOR_CONTROL *control, std::vector<allowed_entry> *entries,
               int *other_entries)
{
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD result = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl,
                                         NULL, &descriptor);
    EXPECT_EQ((DWORD)ERROR_SUCCESS, result) << "GetNamedSecurityInfoW " << path;
    if (result != ERROR_SUCCESS) {
        return false;
    }
    DWORD revision;
    GetSecurityDescriptorControl(descriptor, control, &revision);
    *other_entries = 0;
    entries->clear();
    for (DWORD i = 0; dacl != NULL && i < dacl->AceCount; ++i) {
        ACE_HEADER *header;
        GetAce(dacl, i, (void **)&header);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)header;
            entries->push_back({header->AceFlags, ace->Mask, sid_bytes(&ace->SidStart)});
        } else {
            ++*other_entries;
        }
    }
    LocalFree(descriptor);
    return dacl != NULL;
}

std::vector<BYTE> token_owner()
{
    HANDLE token;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
    DWORD needed;
    EXPECT_TRUE(GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &needed));
    CloseHandle(token);
    return sid_bytes(((TOKEN_OWNER *)buffer)->Owner);
}

std::vector<BYTE> well_known_sid(WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    EXPECT_TRUE(CreateWellKnownSid(type, NULL, buffer, &size));
    return sid_bytes(buffer);
}

void expect_owner_and_system(const std::vector<allowed_entry> &entries, BYTE flags, const std::wstring &what)
{
    ASSERT_EQ(2u, entries.size()) << what;
    std::vector<std::vector<BYTE>> sids;
    for (const allowed_entry &entry : entries) {
        EXPECT_EQ(flags, entry.flags) << what;
        EXPECT_EQ((ACCESS_MASK)FILE_ALL_ACCESS, entry.mask) << what;
        sids.push_back(entry.sid);
    }
    std::vector<BYTE> owner = token_owner(), system = well_known_sid(WinLocalSystemSid);
    EXPECT_TRUE((sids == std::vector<std::vector<BYTE>>{owner, system}) ||
                (sids == std::vector<std::vector<BYTE>>{system, owner}))
        << what << ": not exactly the token owner and SYSTEM";
}

// Whether the system keeps a directory's DACL as given: Wine, for one,
// keeps only Unix permission bits and makes a DACL up from them on reading.
bool system_stores_dacls(const std::wstring &probe)
{
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof users;
    BYTE acl_buffer[256];
    ACL *acl = (ACL *)acl_buffer;
    SECURITY_DESCRIPTOR descriptor;
    if (!CreateWellKnownSid(WinBuiltinUsersSid, NULL, users, &size) ||
        !InitializeAcl(acl, sizeof acl_buffer, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, users) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        ADD_FAILURE() << "probe descriptor";
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    if (!CreateDirectoryW(probe.c_str(), &attributes)) {
        ADD_FAILURE() << "probe directory";
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    std::vector<allowed_entry> entries;
    int other_entries = 0;
    bool read = read_dacl(probe, &control, &entries, &other_entries);
    RemoveDirectoryW(probe.c_str());
    return read && (control & SE_DACL_PROTECTED) != 0 && entries.size() == 1 &&
           entries[0].sid == sid_bytes(users) && entries[0].flags == CONTAINER_INHERIT_ACE;
}

// The descriptor as the documented ADVAPI32 calls build it, in the
// self-relative form that compares byte for byte.
std::vector<BYTE> self_relative(PSECURITY_DESCRIPTOR descriptor)
{
    DWORD size = 0;
    MakeSelfRelativeSD(descriptor, NULL, &size);
    std::vector<BYTE> bytes(size);
    EXPECT_TRUE(MakeSelfRelativeSD(descriptor, bytes.data(), &size)) << GetLastError();
    return bytes;
}

TEST_F(directories, descriptor_is_what_the_documented_calls_build)
{
    // Built here with the ADVAPI32 functions the launcher's ntdll calls stand
    // in for: full control for the token owner and SYSTEM, inherited by
    // files and directories, protected. Shown on every system, Wine too.
    std::vector<BYTE> owner = token_owner(), system = well_known_sid(WinLocalSystemSid);
    // The ACL's recorded size is its buffer's: room for two entries with
    // SIDs of the largest size, as the launcher reserves.
    BYTE acl_buffer[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)] = {0};
    ACL *acl = (ACL *)acl_buffer;
    SECURITY_DESCRIPTOR reference;
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ASSERT_TRUE(InitializeAcl(acl, sizeof acl_buffer, ACL_REVISION) &&
                AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, owner.data()) &&
                AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system.data()) &&
                InitializeSecurityDescriptor(&reference, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&reference, TRUE, acl, FALSE) &&
                SetSecurityDescriptorControl(&reference, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    EXPECT_EQ(self_relative(&reference), self_relative((PSECURITY_DESCRIPTOR)directory_security_descriptor()));
}

TEST_F(directories, made_directory_has_a_protected_owner_and_system_dacl)
{
    ASSERT_TRUE(ensure_directory(base.c_str()));
    const std::wstring secured = base + L"\\secured";
    ASSERT_TRUE(ensure_directory(secured.c_str()));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    std::vector<allowed_entry> entries;
    int other_entries = 0;
    ASSERT_TRUE(read_dacl(secured, &control, &entries, &other_entries)) << "no DACL";
    // Seen on every system, also where the DACL is only approximated: no
    // access for everyone else (a directory made with the system's default
    // rights grants Everyone read access under Wine).
    const std::vector<BYTE> everyone = well_known_sid(WinWorldSid);
    for (const allowed_entry &entry : entries) {
        EXPECT_NE(everyone, entry.sid) << "Everyone may access the directory";
    }

    if (!system_stores_dacls(base + L"\\probe")) {
        GTEST_SKIP() << "this system does not keep DACLs as given; only the absence of an Everyone entry was checked";
    }
    EXPECT_NE(0, control & SE_DACL_PROTECTED);
    EXPECT_EQ(0, other_entries);
    expect_owner_and_system(entries, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, L"directory");

    // A file made inside inherits exactly those two entries.
    const std::wstring file = secured + L"\\inside.txt";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    CloseHandle(handle);
    ASSERT_TRUE(read_dacl(file, &control, &entries, &other_entries)) << "no DACL for the file";
    EXPECT_EQ(0, other_entries);
    expect_owner_and_system(entries, INHERITED_ACE, L"file");
}

}  // namespace
