// Directory creation; see directories.h.
#include "paths/directories.h"
#include "system/system_calls.h"
#include "files/directory_chain.h"
#include "files/file_identity.h"
#include "system/nt_calls.h"
#include "paths/path_template.h"
#include "launcher/bounded_text.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "launcher/wine_host.h"
#include "files/tree_delete.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

wchar_t *created_directories[CREATED_DIRECTORIES_CAPACITY];
int created_directories_count = 0;

// The protected descriptor and what it points into, built once.
static bool security_ready = false;
static SECURITY_ATTRIBUTES security_attributes;
static SECURITY_DESCRIPTOR security_descriptor;
// Aligned as the records they hold: the system refuses misaligned buffers.
alignas(TOKEN_OWNER) static BYTE owner_info[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
alignas(TOKEN_USER) static BYTE user_info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
alignas(SID) static BYTE system_sid[SECURITY_MAX_SID_SIZE];
alignas(ACL) static BYTE acl_buffer[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
// Room for a descriptor read back: an owner and a DACL of a few entries.
#define DESCRIPTOR_READ_CAPACITY 4096

[[noreturn]] static void fail_access_rights(void)
{
    fatal_system_error(MESSAGE_ACCESS_RIGHTS, GetLastError());
}

static void build_security_attributes(void)
{
    // The default owner of new objects: the Administrators group for an
    // elevated administrator, the user otherwise.
    if (nt_failed(query_own_token(TokenOwner, owner_info, sizeof owner_info)) ||
        nt_failed(query_own_token(TokenUser, user_info, sizeof user_info))) {
        fail_access_rights();
    }
    PSID owner = ((TOKEN_OWNER *)owner_info)->Owner;

    // S-1-5-18, the local system.
    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    if (nt_failed(RtlInitializeSid((PSID)system_sid, &nt_authority, 1))) {
        fail_access_rights();
    }
    *RtlSubAuthoritySid((PSID)system_sid, 0) = SECURITY_LOCAL_SYSTEM_RID;

    const ULONG inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ACL *acl = (ACL *)acl_buffer;
    if (nt_failed(RtlCreateAcl(acl, sizeof acl_buffer, ACL_REVISION)) ||
        nt_failed(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, owner)) ||
        nt_failed(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, (PSID)system_sid)) ||
        nt_failed(RtlCreateSecurityDescriptor(&security_descriptor, SECURITY_DESCRIPTOR_REVISION)) ||
        nt_failed(RtlSetDaclSecurityDescriptor(&security_descriptor, TRUE, acl, FALSE)) ||
        nt_failed(RtlSetControlSecurityDescriptor(&security_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))) {
        fail_access_rights();
    }
    security_attributes.nLength = sizeof security_attributes;
    security_attributes.lpSecurityDescriptor = &security_descriptor;
    security_attributes.bInheritHandle = FALSE;
    security_ready = true;
}

const SECURITY_DESCRIPTOR *directory_security_descriptor(void)
{
    if (!security_ready) {
        build_security_attributes();
    }
    return &security_descriptor;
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

static HANDLE open_no_follow(const wchar_t *path, DWORD access, DWORD share);

// A link put in the directory's place since it was made is noted as the
// link, which the removal never deletes.
static void note_made_ancestor(target_directory *target, const wchar_t *path)
{
    if (target->made_ancestor_count >= MADE_ANCESTORS_CAPACITY) {
        return;
    }
    HANDLE made = open_no_follow(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (made == INVALID_HANDLE_VALUE) {
        return;
    }
    if (file_identity_of_handle(made, &target->made_ancestor_identities[target->made_ancestor_count])) {
        target->made_ancestor_lengths[target->made_ancestor_count++] = wcslen(path);
    }
    CloseHandle(made);
}

// ensure_directory's steps, for the target's ancestors also noting those it
// makes into noting (NULL: none), and with passing_remembered making them
// again although they are remembered: another run's clean-up may have
// removed one that this run had found before.
static bool make_directory(const wchar_t *path, target_directory *noting, bool passing_remembered)
{
    if (created_directories_count == 0) {
        wchar_t home[DIRECTORY_PATH_CAPACITY];
        if (!expand_path_template(home, L"{HOME}", DIRECTORY_PATH_CAPACITY)) {
            fatal_template_error(L"{HOME}");
        }
        remember_directory(home);
    }
    for (int i = 0; i < created_directories_count && !passing_remembered; ++i) {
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
    if (!system_calls.CreateDirectoryW(path, &security_attributes)) {
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    } else if (noting != NULL) {
        note_made_ancestor(noting, path);
    }
    remember_directory(path);
    return true;
}

bool ensure_directory(const wchar_t *path)
{
    return make_directory(path, NULL, false);
}

static void make_parent_directories(const wchar_t *path, target_directory *noting, bool passing_remembered);

// What the launcher holds: no sharing of delete, so the directory can be
// neither renamed nor replaced, and another run's probe for deletion meets a
// sharing violation. No DELETE access of its own: Wine lists a directory
// without sharing deletion, and the application may list its own.
#define HELD_ACCESS (FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE)
#define HELD_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE)
// The hold of a directory that is to be moved into place.
#define MOVABLE_HELD_ACCESS (HELD_ACCESS | DELETE)
// The probe of a directory found there: asking for DELETE fails while a live
// run holds it.
#define PROBE_ACCESS (DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE)
#define PROBE_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)

// Wine turns a descriptor given at creation into Unix mode bits and reports
// every file as owned by the token user.
static bool system_keeps_descriptors(void)
{
    return !running_under_wine();
}

static HANDLE open_no_follow(const wchar_t *path, DWORD access, DWORD share)
{
    return system_calls.CreateFileW(path, access, share, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

// Whether the directory behind handle bears the launcher's own rights for
// this owner (see directories.h), and is no link.
static bool is_own_directory(HANDLE directory, const wchar_t *path)
{
    // The attributes alone: GetFileInformationByHandle also asks for the
    // volume's serial, which costs Wine a request to another process.
    FILE_BASIC_INFO info;
    if (!system_calls.GetFileInformationByHandleEx(directory, FileBasicInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    if (!security_ready) {
        build_security_attributes();
    }
    bool kept = system_keeps_descriptors();
    PSID expected = kept ? ((TOKEN_OWNER *)owner_info)->Owner : ((TOKEN_USER *)user_info)->User.Sid;
    // Owner and DACL as the system keeps them: a self-relative descriptor.
    alignas(SECURITY_DESCRIPTOR_RELATIVE) BYTE descriptor[DESCRIPTOR_READ_CAPACITY];
    ULONG needed = 0;
    if (!NT_SUCCESS(NtQuerySecurityObject(directory, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          (PSECURITY_DESCRIPTOR)descriptor, sizeof descriptor, &needed))) {
        return false;  // also one too large to be the launcher's own
    }
    PSID owner = NULL;
    PACL dacl = NULL;
    BOOLEAN defaulted = FALSE;
    BOOLEAN present = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    ULONG revision = 0;
    bool own = NT_SUCCESS(RtlGetOwnerSecurityDescriptor(descriptor, &owner, &defaulted)) &&
               NT_SUCCESS(RtlGetDaclSecurityDescriptor(descriptor, &present, &dacl, &defaulted)) &&
               NT_SUCCESS(RtlGetControlSecurityDescriptor(descriptor, &control, &revision)) && owner != NULL &&
               RtlEqualSid(owner, expected) && present && dacl != NULL && dacl->AceCount > 0 &&
               (!kept || (control & SE_DACL_PROTECTED) != 0);
    for (ULONG i = 0; own && i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = NULL;
        if (!NT_SUCCESS(RtlGetAce(dacl, i, (PVOID *)&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (ace->AceFlags & INHERITED_ACE) != 0) {
            own = false;
            break;
        }
        PSID sid = &((ACCESS_ALLOWED_ACE *)ace)->SidStart;
        own = RtlEqualSid(sid, expected) || RtlEqualSid(sid, (PSID)system_sid);
    }
    // Last, as the dearest: another directory's rights end it sooner (a
    // sweep may look at many such).
    return own && handle_is_at_path(directory, path);
}

bool directory_has_own_rights(HANDLE directory, const wchar_t *path)
{
    return is_own_directory(directory, path);
}

// The sweep's one open of a leftover: what is checked is what is deleted.
// Sharing no deletion, so that nobody renames or replaces it meanwhile.
#define SWEEP_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE)

HANDLE open_own_leftover(const wchar_t *path)
{
    HANDLE directory = open_no_follow(path, PROBE_ACCESS, SWEEP_SHARE);
    if (directory == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;  // a sharing violation: a live run holds it
    }
    if (!is_own_directory(directory, path)) {
        CloseHandle(directory);
        return INVALID_HANDLE_VALUE;
    }
    return directory;
}

// The target is gone: its ancestors are let go, and those this run made are
// removed, deepest first; one that cannot go (not empty, no longer the one
// made) keeps every one above it too.
static void remove_made_ancestors(target_directory *target)
{
    release_directory_chain(&target->ancestors);
    wchar_t ancestor[DIRECTORY_PATH_CAPACITY];
    while (target->made_ancestor_count > 0) {
        --target->made_ancestor_count;
        size_t length = target->made_ancestor_lengths[target->made_ancestor_count];
        wmemcpy(ancestor, target->path, length);
        ancestor[length] = 0;
        if (!delete_emptied_directory(ancestor, target->made_ancestor_identities[target->made_ancestor_count])) {
            target->made_ancestor_count = 0;
        }
    }
}

[[noreturn]] static void refuse_target(const wchar_t *path, HANDLE directory)
{
    if (directory != INVALID_HANDLE_VALUE) {
        CloseHandle(directory);
    }
    fatal_target_refused(path);
}

void hold_target_for_move(target_directory *target)
{
    target->movable = true;
}

// Holds every directory above the target, up to its volume's root, so that
// none can be renamed or replaced while the run uses the target through its
// path (the loader, later loads by name, a packed command's files); links on
// the way are held as they are, with the directories they lead to. The path
// must still lead to the directory held: one swapped in above since it was
// made is refused.
static void hold_target_ancestors(target_directory *target, const wchar_t *path, HANDLE directory)
{
    // A folder that could only be opened for its attributes (the chain
    // incomplete) is held by nothing of this run's; on Windows the target
    // directory's own hold keeps it in place, and the path is checked all
    // the same.
    if (!hold_chain_above(path, directory, &target->ancestors)) {
        refuse_target(path, directory);
    }
}

bool create_target_directory(target_directory *target, const wchar_t *path)
{
    if (!security_ready) {
        build_security_attributes();
    }
    // For this directory only: a later one (a start gone on per run) is
    // listed by its application.
    const DWORD held_access = target->movable ? MOVABLE_HELD_ACCESS : HELD_ACCESS;
    target->movable = false;
    // The ancestors made for an earlier target (a cache directory moved
    // into place) are not this one's.
    target->made_ancestor_count = 0;
    target->emptied_pending = false;
    // A shared ancestor ("{TEMP}\app\run_{PID}") that another run made
    // goes with that run's clean-up when it is empty, which it is until this
    // run's target is in it: then the ancestors are made again (a bounded
    // number of times).
    BOOL made = FALSE;
    for (int attempt = 0;; ++attempt) {
        make_parent_directories(path, target, attempt > 0);
        made = system_calls.CreateDirectoryW(path, &security_attributes);
        if (made || GetLastError() != ERROR_PATH_NOT_FOUND || attempt == 2) {
            break;
        }
    }
    if (!made) {
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        HANDLE probe = open_no_follow(path, PROBE_ACCESS, PROBE_SHARE);
        if (probe == INVALID_HANDLE_VALUE || !is_own_directory(probe, path)) {
            refuse_target(path, probe);
        }
        // The held handle shares no deletion, so the probe (which asks for
        // it) goes first; what is held must be the very directory checked.
        file_identity checked, held;
        bool known = file_identity_of_handle(probe, &checked);
        CloseHandle(probe);
        HANDLE leftover = open_no_follow(path, held_access, HELD_SHARE);
        if (leftover == INVALID_HANDLE_VALUE || !known || !file_identity_of_handle(leftover, &held) ||
            !same_file_identity(checked, held) ||
            empty_tree_through(leftover, path) != tree_emptied) {
            refuse_target(path, leftover);
        }
        hold_target_ancestors(target, path, leftover);
        target->handle = leftover;
    } else {
        // Made now; what is opened must still be it, not something put in
        // its place in between.
        HANDLE made = open_no_follow(path, held_access, HELD_SHARE);
        if (made == INVALID_HANDLE_VALUE || !is_own_directory(made, path)) {
            refuse_target(path, made);
        }
        hold_target_ancestors(target, path, made);
        target->handle = made;
    }
    copy_wide_bounded(target->path, DIRECTORY_PATH_CAPACITY, path);
    remember_directory(path);
    return true;
}

HANDLE held_target_directory(const target_directory *target)
{
    return target->handle;
}

HANDLE enter_target_directory(target_directory *target)
{
    AcquireSRWLockShared(&target->rundown);
    return target->handle;
}

void leave_target_directory(target_directory *target)
{
    ReleaseSRWLockShared(&target->rundown);
}

bool target_directory_identity(target_directory *target, file_identity *identity)
{
    // Read on the main thread, which the clean-up may have overtaken.
    HANDLE held = enter_target_directory(target);
    bool known = held != NULL && file_identity_of_handle(held, identity);
    if (held == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    leave_target_directory(target);
    return known;
}

static bool delete_held_directory(target_directory *target);

bool delete_target_directory(target_directory *target)
{
    AcquireSRWLockExclusive(&target->rundown);
    bool gone = delete_held_directory(target);
    ReleaseSRWLockExclusive(&target->rundown);
    return gone;
}

// Under the rundown lock, exclusive: no unpacking thread is using the hold.
static bool delete_held_directory(target_directory *target)
{
    HANDLE held = target->handle;
    if (held == NULL) {
        if (target->emptied_pending) {
            target->emptied_pending = !delete_emptied_directory(target->path, target->emptied_identity);
        }
        if (!target->emptied_pending) {
            remove_made_ancestors(target);
        }
        return !target->emptied_pending;  // true also when this run made none
    }
    switch (empty_tree_through(held, target->path)) {
    case tree_held_back:
        return false;  // held on for the next round
    case tree_foreign_left:
        // What stays is left on purpose by every round: let go at once, so
        // the remaining rounds cost nothing.
        target->handle = NULL;
        CloseHandle(held);
        return false;
    case tree_emptied:
        break;
    }
    target->handle = NULL;
    // The hold shares no deletion, so it goes first; the directory is
    // deleted only if what is at the path then is still the one emptied.
    bool known = file_identity_of_handle(held, &target->emptied_identity);
    CloseHandle(held);
    target->emptied_pending = known && !delete_emptied_directory(target->path, target->emptied_identity);
    if (known && !target->emptied_pending) {
        remove_made_ancestors(target);
    }
    return known && !target->emptied_pending;
}

DWORD rename_directory_through(HANDLE held, const wchar_t *to)
{
    size_t length = wcslen(to);
    if (length >= DIRECTORY_PATH_CAPACITY) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // The record ends in the name, as long as the text it holds.
    alignas(FILE_RENAME_INFO) BYTE record[sizeof(FILE_RENAME_INFO) + DIRECTORY_PATH_CAPACITY * sizeof(wchar_t)];
    FILE_RENAME_INFO *rename = (FILE_RENAME_INFO *)record;
    ZeroMemory(rename, sizeof(FILE_RENAME_INFO));
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = NULL;
    rename->FileNameLength = (DWORD)(length * sizeof(wchar_t));
    wmemcpy(rename->FileName, to, length + 1);
    return system_calls.SetFileInformationByHandle(held, FileRenameInfo, rename,
                                      (DWORD)(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t)))
               ? 0
               : GetLastError();
}

DWORD move_target_directory(target_directory *target, const wchar_t *to)
{
    AcquireSRWLockExclusive(&target->rundown);
    HANDLE held = target->handle;
    DWORD error = held == NULL ? ERROR_INVALID_HANDLE : rename_directory_through(held, to);
    if (error == 0) {
        target->handle = NULL;
        CloseHandle(held);
        // Nothing of it is this run's to delete or hold any more.
        release_directory_chain(&target->ancestors);
    }
    ReleaseSRWLockExclusive(&target->rundown);
    return error;
}

void ensure_parent_directories(const wchar_t *path)
{
    make_parent_directories(path, NULL, false);
}

static void make_parent_directories(const wchar_t *path, target_directory *noting, bool passing_remembered)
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
        if (make_directory(work, noting, passing_remembered)) {
            work[length] = L'\\';
            length = wcslen(work);
            break;
        }
        ++missing;
    }
    // work now names the topmost missing ancestor; make it and each level
    // below it, down to the path's parent.
    for (int level = missing; level > 0; --level) {
        make_directory(work, noting, passing_remembered);
        if (level > 1) {
            work[length] = L'\\';
            length = wcslen(work);
        }
    }
}
