// Test-only: a parent that does not hold its target directory, to show the
// child's own check. Linked with --wrap for the two calls below, the target
// directory is made as any other directory (protected rights, nothing held)
// and deleted by path.
#include "files/tree_delete.h"
#include "paths/directories.h"
#include "paths/path_template.h"

extern "C" bool __wrap__Z23create_target_directoryPKw(const wchar_t *path)
{
    ensure_parent_directories(path);
    return ensure_directory(path);
}

extern "C" bool __wrap__Z23delete_target_directoryv(void)
{
    return delete_tree(target_dir);
}
