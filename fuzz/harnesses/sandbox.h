// A scratch directory for the harnesses that extract: <root>/a/b/c, where
// extraction targets <root>/a/b/c/target, and a check that nothing appeared
// anywhere else below <root> and that nothing below it is a link.
#pragma once
#include "harness_support.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

struct sandbox {
    std::string root, target;
};

inline const sandbox &the_sandbox(void);

static std::string sandbox_stray;

// Everything below root but the chain itself, the target and what lies
// below the target is stray; a link anywhere is stray.
inline int sandbox_visit(const char *path, const struct stat *info, int flag, struct FTW *walk)
{
    std::string p = path;
    const sandbox &box = the_sandbox();
    bool chain = p == box.root || p == box.root + "/a" || p == box.root + "/a/b" || p == box.root + "/a/b/c";
    bool in_target = p == box.target || p.compare(0, box.target.size() + 1, box.target + "/") == 0;
    if (flag == FTW_SL || flag == FTW_SLN || (!chain && !in_target)) {
        sandbox_stray = p;
        return 1;
    }
    return 0;
}

inline int sandbox_remove(const char *path, const struct stat *info, int flag, struct FTW *walk)
{
    const sandbox &box = the_sandbox();
    std::string p = path;
    bool chain = p == box.root || p == box.root + "/a" || p == box.root + "/a/b" || p == box.root + "/a/b/c";
    if (!chain) {
        remove(path);
    }
    return 0;
}

inline int sandbox_remove_any(const char *path, const struct stat *info, int flag, struct FTW *walk)
{
    remove(path);
    return 0;
}

// Returns the first stray path, or "" when there is none; then removes all
// but the chain (all of it when told).
inline std::string sandbox_clear(const std::string &root, bool all = false)
{
    sandbox_stray.clear();
    nftw(root.c_str(), sandbox_visit, 16, FTW_PHYS);
    std::string stray = sandbox_stray;
    nftw(root.c_str(), sandbox_remove, 16, FTW_PHYS | FTW_DEPTH);
    if (all) {
        for (const char *level : {"/a/b/c", "/a/b", "/a", ""}) {
            rmdir((root + level).c_str());
        }
    }
    return stray;
}

inline const sandbox &the_sandbox(void)
{
    static sandbox box;
    if (box.root.empty()) {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string pattern = std::string(base) + "/onefile_fuzz_XXXXXX";
        char *made = mkdtemp(&pattern[0]);
        require(made != NULL, "a scratch directory");
        box.root = made;
        std::string chain = box.root;
        for (const char *level : {"/a", "/b", "/c"}) {
            chain += level;
            require(mkdir(chain.c_str(), 0700) == 0, "the scratch chain");
        }
        box.target = chain + "/target";
        atexit([] { sandbox_clear(the_sandbox().root, true); });
    }
    return box;
}
