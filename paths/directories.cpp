// Directory creation; see directories.h.
#include "paths/directories.h"
#include "paths/path_template.h"
#include "launcher/bounded_text.h"
#include "launcher/messages.h"
#include "launcher/report.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

wchar_t *created_directories[CREATED_DIRECTORIES_CAPACITY];
int created_directories_count = 0;

// The protected descriptor and what it points into, built once.
static bool security_ready = false;
static SECURITY_ATTRIBUTES security_attributes;
static SECURITY_DESCRIPTOR security_descriptor;
static BYTE owner_info[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
static BYTE system_sid[SECURITY_MAX_SID_SIZE];
static BYTE acl_buffer[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];

[[noreturn]] static void fail_access_rights(void)
{
    fatal_system_error(MESSAGE_ACCESS_RIGHTS, GetLastError());
}

static void build_security_attributes(void)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        fail_access_rights();
    }
    // The default owner of new objects: the Administrators group for an
    // elevated administrator, the user otherwise.
    DWORD needed = 0;
    BOOL have_owner = GetTokenInformation(token, TokenOwner, owner_info, sizeof owner_info, &needed);
    DWORD owner_error = GetLastError();
    CloseHandle(token);
    if (!have_owner) {
        SetLastError(owner_error);
        fail_access_rights();
    }
    PSID owner = ((TOKEN_OWNER *)owner_info)->Owner;

    DWORD system_sid_size = sizeof system_sid;
    if (!CreateWellKnownSid(WinLocalSystemSid, NULL, system_sid, &system_sid_size)) {
        fail_access_rights();
    }

    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ACL *acl = (ACL *)acl_buffer;
    if (!InitializeAcl(acl, sizeof acl_buffer, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, owner) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_sid) ||
        !InitializeSecurityDescriptor(&security_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&security_descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&security_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        fail_access_rights();
    }
    security_attributes.nLength = sizeof security_attributes;
    security_attributes.lpSecurityDescriptor = &security_descriptor;
    security_attributes.bInheritHandle = FALSE;
    security_ready = true;
}

static void remember_directory(const wchar_t *path)
{
    if (created_directories_count >= CREATED_DIRECTORIES_CAPACITY) {
        return;
    }
    size_t length = wcslen(path);
    wchar_t *copy = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
    if (copy == NULL) {
        abnormal_end("no memory for the created-directory table");  // the table never holds an invalid text
    }
    wmemcpy(copy, path, length + 1);
    created_directories[created_directories_count++] = copy;
}

bool ensure_directory(const wchar_t *path)
{
    if (created_directories_count == 0) {
        wchar_t home[DIRECTORY_PATH_CAPACITY];
        if (!expand_path_template(home, L"{HOME}", DIRECTORY_PATH_CAPACITY)) {
            fatal_template_error(L"{HOME}");
        }
        remember_directory(home);
    }
    for (int i = 0; i < created_directories_count; ++i) {
        if (wcscmp(created_directories[i], path) == 0) {
            return true;
        }
    }
    if (wcslen(path) == 2 && path[1] == L':') {
        return true;
    }
    if (!security_ready) {
        build_security_attributes();
    }
    if (!CreateDirectoryW(path, &security_attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    remember_directory(path);
    return true;
}

void ensure_parent_directories(const wchar_t *path)
{
    if (path == NULL) {
        abnormal_end("parent directories of no path");
    }
    wchar_t work[DIRECTORY_PATH_CAPACITY];
    copy_wide_bounded(work, DIRECTORY_PATH_CAPACITY, path);
    size_t length = wcslen(work);

    // Climb while ancestors are missing; each cut leaves a zero where a
    // backslash was, so the way back down only restores them.
    int missing = 0;
    for (;;) {
        size_t cut = length;
        while (cut > 1 && work[cut - 1] != L'\\') {
            --cut;
        }
        if (cut <= 1) {
            break;  // no backslash after the first unit: nothing above
        }
        length = cut - 1;
        work[length] = 0;
        if (ensure_directory(work)) {
            work[length] = L'\\';
            length = wcslen(work);
            break;
        }
        ++missing;
    }
    // work now names the topmost missing ancestor; make it and each level
    // below it, down to the path's parent.
    for (int level = missing; level > 0; --level) {
        ensure_directory(work);
        if (level > 1) {
            work[length] = L'\\';
            length = wcslen(work);
        }
    }
}
