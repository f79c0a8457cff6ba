// Test-only: a parent that does not hold its target directory, to show the
// child's own check. Linked with --wrap for the six calls below, the target
// directory is made as any other directory (protected rights, nothing held
// against a rename: the files are made relative to a handle that shares
// deletion), its identity read by path and it is deleted by path.
#include "files/tree_delete.h"
#include "paths/directories.h"

#include <wchar.h>

static wchar_t made_path[DIRECTORY_PATH_CAPACITY];
static HANDLE relative_to = NULL;

extern "C" bool __wrap__Z23create_target_directoryP16target_directoryPKw(target_directory *target,
                                                                         const wchar_t *path)
{
    wcsncpy(made_path, path, DIRECTORY_PATH_CAPACITY - 1);
    ensure_parent_directories(path);
    return ensure_directory(path);
}

extern "C" HANDLE __wrap__Z21held_target_directoryPK16target_directory(const target_directory *target)
{
    if (relative_to == NULL) {
        relative_to = CreateFileW(made_path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, NULL);
    }
    return relative_to;
}

extern "C" HANDLE __wrap__Z22enter_target_directoryP16target_directory(target_directory *target)
{
    return __wrap__Z21held_target_directoryPK16target_directory(target);
}

extern "C" void __wrap__Z22leave_target_directoryP16target_directory(target_directory *)
{
}

extern "C" bool __wrap__Z25target_directory_identityP16target_directoryP13file_identity(
    target_directory *target, file_identity *identity)
{
    HANDLE directory = CreateFileW(made_path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    bool known = directory != INVALID_HANDLE_VALUE && file_identity_of_handle(directory, identity);
    if (directory != INVALID_HANDLE_VALUE) {
        CloseHandle(directory);
    }
    return known;
}

extern "C" bool __wrap__Z23delete_target_directoryP16target_directory(target_directory *target)
{
    if (relative_to != NULL && relative_to != INVALID_HANDLE_VALUE) {
        CloseHandle(relative_to);
    }
    relative_to = NULL;
    return made_path[0] == 0 || delete_tree(made_path);
}
