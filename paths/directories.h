// Directory creation for the unpacked files (parent role only).
//
// ensure_directory(path): true when the directory exists afterwards as far as
// the launcher can tell (made now, made or found earlier, a drive "X:"); false
// when CreateDirectoryW refused for another reason than ERROR_ALREADY_EXISTS.
// Directories made or found are remembered in created_directories (at most
// 1024 entries, the first being the profile directory, seeded on the first
// call) and are not passed to the system again; paths compare unit for unit.
//
// Every directory it creates gets a protected security descriptor: full
// control for the token's default owner and for SYSTEM, inherited by files
// and sub-directories, nothing inherited from the parent. The descriptor is
// built once, before the first directory is made; if it cannot be, the run
// ends (MESSAGE_ACCESS_RIGHTS, exit code 2) before anything is written.
//
// ensure_parent_directories(path): makes every missing ancestor of path, top
// down, each with one ensure_directory call after its parent exists. Failures
// are not reported (the file open that follows fails). Bounded memory: one
// working copy, however deep the chain.
#pragma once

#define CREATED_DIRECTORIES_CAPACITY 1024
#define DIRECTORY_PATH_CAPACITY 4096

extern wchar_t *created_directories[CREATED_DIRECTORIES_CAPACITY];
extern int created_directories_count;

bool ensure_directory(const wchar_t *path);
void ensure_parent_directories(const wchar_t *path);
