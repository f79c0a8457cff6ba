// The launcher's own path: the long-path prefix rules, normalise_image_path
// and shorten_directory_part on real files below the temporary directory,
// and the two cached forms of get_launcher_path. Abnormal endings (status 3)
// are checked with death tests.
//
// The reported form only differs from the resolved one for an executable in
// a directory with a long name, so that case runs in a copy of this program:
// with LAUNCHER_PATH_TEST_OUTPUT set, the program writes both forms (UTF-16,
// one per line) to the file that variable names before GoogleTest starts,
// moves its own file away, writes them again, and ends.
#include "paths/launcher_path.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <wchar.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const wchar_t output_variable[] = L"LAUNCHER_PATH_TEST_OUTPUT";

// What the re-run finds.
std::wstring own_path_findings(void)
{
    const wchar_t *reported = get_launcher_path(false);
    const wchar_t *resolved = get_launcher_path(true);
    std::wstring first = std::wstring(reported) + L"\n" + resolved + L"\n";
    // Moved away, the file can no longer be opened at its old path: only
    // the cached texts can come back now.
    std::wstring moved = std::wstring(reported) + L".moved";
    BOOL moved_ok = MoveFileW(reported, moved.c_str());
    const wchar_t *reported_again = get_launcher_path(false);
    const wchar_t *resolved_again = get_launcher_path(true);
    std::wstring second = std::wstring(moved_ok ? L"moved" : L"not moved") + L"\n" +
                          (reported_again == reported ? L"same" : L"other") + L" " +
                          (resolved_again == resolved ? L"same" : L"other") + L"\n" +
                          reported_again + L"\n" + resolved_again + L"\n";
    return first + second;
}
const helper_mode helper_mode_instance(output_variable, own_path_findings);

// One tag per test run, inherited by the death-test children through the
// environment, so that they find the directories their parent made instead
// of leaving their own behind.
std::wstring run_tag()
{
    const wchar_t name[] = L"LAUNCHER_PATH_TEST_TAG";
    wchar_t value[64];
    DWORD length = GetEnvironmentVariableW(name, value, 64);
    if (length > 0 && length < 64) {
        return std::wstring(value, length);
    }
    std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
    SetEnvironmentVariableW(name, tag.c_str());
    return tag;
}

bool ensure_directory(const std::wstring &path)
{
    return CreateDirectoryW(path.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::wstring short_form(const std::wstring &path)
{
    wchar_t buffer[4096];
    DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
    EXPECT_GT(length, 0u) << testing::PrintToString(path);
    EXPECT_LT(length, 4096u);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

void create_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << testing::PrintToString(path);
    CloseHandle(file);
}

// The path as one of the two routines leaves it, run in a buffer of
// capacity units followed by guard units that must stay untouched.
enum class routine { normalise, shorten };
std::wstring rewritten(routine which, const std::wstring &path, size_t capacity = LAUNCHER_PATH_CAPACITY)
{
    const size_t guard = 8;
    std::vector<wchar_t> buffer(capacity + guard, L'#');
    wmemcpy(buffer.data(), path.c_str(), path.size() + 1);
    if (which == routine::normalise) {
        normalise_image_path(buffer.data(), capacity);
    } else {
        shorten_directory_part(buffer.data(), capacity);
    }
    size_t length = wcsnlen(buffer.data(), capacity);
    EXPECT_LT(length, capacity) << "not terminated within the capacity: " << testing::PrintToString(path);
    for (size_t i = capacity; i < capacity + guard; ++i) {
        EXPECT_EQ(L'#', buffer[i]) << "written past the capacity: " << testing::PrintToString(path);
    }
    return std::wstring(buffer.data(), length);
}

std::wstring normalised(const std::wstring &path, size_t capacity = LAUNCHER_PATH_CAPACITY)
{
    return rewritten(routine::normalise, path, capacity);
}

std::wstring shortened(const std::wstring &path, size_t capacity = LAUNCHER_PATH_CAPACITY)
{
    return rewritten(routine::shorten, path, capacity);
}

TEST(strip_long_path_prefix, prefix_rules)
{
    struct {
        std::wstring path, expected;
    } cases[] = {
        {L"\\\\?\\C:\\dir\\tool.exe", L"C:\\dir\\tool.exe"},
        {L"\\\\?\\Z:", L"Z:"},
        {L"\\\\?\\UNC\\srv\\share\\tool.exe", L"\\\\srv\\share\\tool.exe"},
        {L"\\\\?\\UNC\\", L"\\\\"},
        // Volume names and anything else behind the prefix keep it.
        {L"\\\\?\\Volume{3f1a2b4c-0000-0000-0000-100000000000}\\x", L"\\\\?\\Volume{3f1a2b4c-0000-0000-0000-100000000000}\\x"},
        {L"\\\\?\\UNC", L"\\\\?\\UNC"},
        {L"\\\\?\\unc\\srv\\share\\x", L"\\\\?\\unc\\srv\\share\\x"},
        {L"\\\\?\\CD:\\x", L"\\\\?\\CD:\\x"},
        {L"\\\\?\\", L"\\\\?\\"},
        {L"\\\\?\\C", L"\\\\?\\C"},
        // Plain paths, and the other device prefix, stay as they are.
        {L"C:\\dir\\tool.exe", L"C:\\dir\\tool.exe"},
        {L"\\\\srv\\share\\tool.exe", L"\\\\srv\\share\\tool.exe"},
        {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
        {L"tool.exe", L"tool.exe"},
        {L"", L""},
    };
    for (const auto &c : cases) {
        std::vector<wchar_t> buffer(c.path.begin(), c.path.end());
        buffer.resize(buffer.size() + 8, 0);
        strip_long_path_prefix(buffer.data());
        EXPECT_EQ(c.expected, buffer.data()) << testing::PrintToString(c.path);
    }
}

// A directory with a long name (it has a distinct short form) below the
// temporary directory, with one file inside.
class long_directory : public testing::Test {
protected:
    std::wstring parent, name, directory, short_directory, file_name, file;

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        parent = temp_directory();
        parent.pop_back();  // no trailing backslash
        std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
        name = run_tag() + L" " + std::wstring(test_name.begin(), test_name.end()) + L" Long Directory Name";
        directory = parent + L"\\" + name;
        ASSERT_TRUE(ensure_directory(directory));
        file_name = L"long file name.txt";
        file = directory + L"\\" + file_name;
        create_file(file);
        short_directory = short_form(directory);
        ASSERT_NE(directory, short_directory) << "the volume gives no short names";
    }

    void TearDown() override
    {
        DeleteFileW(file.c_str());
        RemoveDirectoryW(directory.c_str());
    }

    // What every spelling of the file must come to.
    std::wstring resolved_file() const { return short_directory + L"\\" + file_name; }
};

TEST_F(long_directory, every_spelling_of_the_file_resolves_to_one_text)
{
    std::wstring upper = file;
    for (wchar_t &unit : upper) {
        unit = towupper(unit);
    }
    std::wstring slashes = file;
    for (wchar_t &unit : slashes) {
        if (unit == L'\\') {
            unit = L'/';
        }
    }
    const std::wstring spellings[] = {
        file,
        short_directory + L"\\" + file_name,
        short_form(file),
        L"\\\\?\\" + file,
        upper,
        directory + L"\\..\\" + name + L"\\.\\" + file_name,
        slashes,
    };
    for (const auto &spelling : spellings) {
        EXPECT_EQ(resolved_file(), normalised(spelling)) << testing::PrintToString(spelling);
        // As the role decision does it, with the parent's image path.
        EXPECT_EQ(resolved_file(), normalised(spelling, 2048)) << testing::PrintToString(spelling);
    }
}

TEST_F(long_directory, through_a_symbolic_link)
{
    std::wstring link = parent + L"\\" + unique_text() + L" link to long file.txt";
    if (!CreateSymbolicLinkW(link.c_str(), file.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(link.c_str());
        GTEST_SKIP() << "this system makes no file symbolic links (CreateSymbolicLinkW)";
    }
    EXPECT_EQ(resolved_file(), normalised(link));
    DeleteFileW(link.c_str());
}

// Restores the name under which the final-path function is looked up.
struct final_path_function_renamed {
    const char *saved = final_path_function_name;
    explicit final_path_function_renamed(const char *name) { final_path_function_name = name; }
    ~final_path_function_renamed() { final_path_function_name = saved; }
};

TEST_F(long_directory, without_the_final_path_function_the_path_goes_on_as_opened)
{
    std::wstring dotted = directory + L"\\..\\" + name + L"\\" + file_name;
    {
        final_path_function_renamed missing("NoSuchFinalPathFunction");
        // The prefix is still removed and the directory part shortened ...
        EXPECT_EQ(resolved_file(), normalised(L"\\\\?\\" + file));
        // ... but nothing else changes: the ".." stays.
        std::wstring as_opened = short_form(directory + L"\\..\\" + name) + L"\\" + file_name;
        EXPECT_EQ(as_opened, normalised(dotted));
        EXPECT_NE(resolved_file(), as_opened);
    }
    EXPECT_EQ(resolved_file(), normalised(dotted));
}

TEST_F(long_directory, final_path_must_fit_the_capacity)
{
    HANDLE handle = CreateFileW(file.c_str(), 0, 7, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    wchar_t final_path[4096];
    DWORD final_length = GetFinalPathNameByHandleW(handle, final_path, 4096, 0);
    CloseHandle(handle);
    ASSERT_GT(final_length, file.size()) << "expected the final path with its \\\\?\\ prefix";

    EXPECT_EQ(resolved_file(), normalised(file, final_length + 1));
    EXPECT_EXIT(normalised(file, final_length), testing::ExitedWithCode(abort_status), "^$");
    // Not even the path itself is terminated within the capacity.
    EXPECT_EXIT(normalised(file, file.size()), testing::ExitedWithCode(abort_status), "^$");
}

TEST_F(long_directory, missing_file_ends_abnormally)
{
    for (const std::wstring &missing : {directory + L"\\no such file.exe", parent + L"\\" + unique_text() + L" none\\x.exe",
                                        std::wstring(L"")}) {
        EXPECT_EXIT(normalised(missing), testing::ExitedWithCode(abort_status), "^$")
            << testing::PrintToString(missing);
    }
}

TEST_F(long_directory, shorten_directory_part_cases)
{
    wchar_t saved_directory[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved_directory), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(parent.c_str()));
    std::wstring missing_directory = parent + L"\\" + unique_text() + L" no such directory";
    struct {
        std::wstring path, expected;
    } cases[] = {
        {L"\\tool.exe", L"\\tool.exe"},
        {missing_directory + L"\\tool.exe", missing_directory + L"\\tool.exe"},
        // The last component keeps its long form and need not exist.
        {file, short_directory + L"\\" + file_name},
        {directory + L"\\Some Tool Name.exe", short_directory + L"\\Some Tool Name.exe"},
        {directory + L"\\", short_directory + L"\\"},
        // Without a backslash the whole text is the part to shorten.
        {name, short_directory.substr(short_directory.rfind(L'\\') + 1)},
        {L"no such thing.exe", L"no such thing.exe"},
        {L"", L""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, shortened(c.path)) << testing::PrintToString(c.path);
    }
    SetCurrentDirectoryW(saved_directory);
}

TEST_F(long_directory, shortened_path_must_fit_the_capacity)
{
    // A short name can be longer than the long one ("a b" against an 8.3
    // name), so a path that fits long may not fit shortened. Its parent has
    // an 8.3 name of its own, so nothing else gets shorter.
    wchar_t outer_name[16];
    swprintf(outer_name, 16, L"LP%06X", (unsigned)(std::hash<std::wstring>()(run_tag()) & 0xffffff));
    std::wstring outer = parent + L"\\" + outer_name;
    std::wstring inner = outer + L"\\a b";
    struct removal {
        std::wstring outer, inner;
        ~removal()
        {
            RemoveDirectoryW(inner.c_str());
            RemoveDirectoryW(outer.c_str());
        }
    } removed_at_the_end{outer, inner};
    ASSERT_TRUE(ensure_directory(outer));
    ASSERT_TRUE(ensure_directory(inner));
    std::wstring path = inner + L"\\tool.exe";
    std::wstring expected = short_form(inner) + L"\\tool.exe";
    ASSERT_GT(expected.size(), path.size()) << "the short name of \"a b\" is not longer";

    EXPECT_EQ(expected, shortened(path, expected.size() + 1));
    EXPECT_EXIT(shortened(path, expected.size()), testing::ExitedWithCode(abort_status), "^$");
    EXPECT_EXIT(shortened(path, path.size() + 1), testing::ExitedWithCode(abort_status), "^$");
}

TEST(get_launcher_path, both_forms_are_cached)
{
    std::wstring module = own_exe_path();
    const wchar_t *reported = get_launcher_path(false);
    const wchar_t *resolved = get_launcher_path(true);
    EXPECT_EQ(module, reported);
    EXPECT_EQ(normalised(module), resolved);
    EXPECT_NE(reported, resolved);

    std::wstring reported_text = reported, resolved_text = resolved;
    EXPECT_EQ(reported, get_launcher_path(false));
    EXPECT_EQ(resolved, get_launcher_path(true));
    EXPECT_EQ(reported_text, get_launcher_path(false));
    EXPECT_EQ(resolved_text, get_launcher_path(true));
}

TEST(get_launcher_path, image_path_of_this_process_resolves_the_same)
{
    // The role decision reads a parent's image path this way and compares
    // its normalised text with the resolved launcher path.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, process);
    wchar_t image[2048];
    DWORD length = K32GetModuleFileNameExW(process, NULL, image, 2048);
    CloseHandle(process);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::wstring(get_launcher_path(true)), normalised(image, 2048));
}

std::vector<std::wstring> lines_of(const std::wstring &path)
{
    std::wstring text = read_wide_file(path);
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(get_launcher_path, reported_path_keeps_the_long_directory)
{
    std::wstring directory = temp_directory() + unique_text() + L" Launcher Path Directory";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), NULL));
    std::wstring exe = directory + L"\\launcher_path_test.exe";
    std::wstring output = temp_directory() + L"launcher_path_" + unique_text() + L".out";
    struct removal {
        std::wstring directory, exe, output;
        ~removal()
        {
            DeleteFileW(output.c_str());
            DeleteFileW((exe + L".moved").c_str());
            DeleteFileW(exe.c_str());
            RemoveDirectoryW(directory.c_str());
        }
    } removed_at_the_end{directory, exe, output};
    ASSERT_TRUE(CopyFileW(own_exe_path().c_str(), exe.c_str(), TRUE));
    std::wstring resolved = short_form(directory) + L"\\launcher_path_test.exe";
    ASSERT_NE(exe, resolved);

    DWORD code = 1;
    ASSERT_TRUE(run_helper(exe, L"\"" + exe + L"\"", output_variable, output, &code)) << code;
    EXPECT_EQ(0u, code);

    std::vector<std::wstring> lines = lines_of(output);
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(exe, lines[0]) << "reported";
    EXPECT_EQ(resolved, lines[1]) << "resolved";
    // After the file has moved: the same buffers and texts, not asked again.
    EXPECT_EQ(L"moved", lines[2]);
    EXPECT_EQ(L"same same", lines[3]);
    EXPECT_EQ(lines[0], lines[4]);
    EXPECT_EQ(lines[1], lines[5]);
}

}  // namespace
