// Everything in onefile that differs between the host (POSIX) and Windows:
// paths, directory listing, file access, renaming, the terminal test and
// the interrupt flag. Paths are `native_path`s: UTF-8 bytes on POSIX, UTF-16
// on Windows (taken by the wide file functions, so no code page is in the
// way). Entry names inside payloads are always UTF-16 (std::u16string).
//
// Every function that can fail returns false and sets `error` to a short
// text with the system's reason; none prints anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
// 64-bit offsets under their POSIX names.
#define fseeko _fseeki64
#define ftello _ftelli64
typedef std::wstring native_path;
#define NATIVE(text) L##text
#else
typedef std::string native_path;
#define NATIVE(text) text
#endif

// The separator onefile writes between a directory and a name.
extern const native_path::value_type native_separator;

// Conversions; false when the text is not valid in its encoding (a lone
// surrogate, bytes that are not UTF-8).
bool utf16_from_native(const native_path& in, std::u16string& out);
bool native_from_utf16(const std::u16string& in, native_path& out);
std::string utf8_from_utf16(const std::u16string& in);  // lone surrogates as U+FFFD
std::string utf8_from_native(const native_path& in);
bool utf16_from_utf8(const std::string& in, std::u16string& out);
native_path native_from_argument(const char* argument_utf8);

enum class item_kind { regular, directory, link_to_directory, other };

struct dir_item {
    native_path name;
    item_kind kind;
    uint64_t size;
    bool link = false;  // a link (symbolic link, reparse point) to a regular file
};

// Lists one directory (without "." and ".."); links to regular files are
// reported as the files they lead to (marked `link`), links to directories
// as such.
bool list_directory(const native_path& path, std::vector<dir_item>& items, std::string& error);
// What a path is, following links (for the command line's APP_DIR).
bool path_kind(const native_path& path, item_kind& kind, std::string& error);
// The path with every link on the way resolved, as the system finally
// opens it (realpath; GetFinalPathNameByHandleW), for telling whether a
// link leads outside a directory (compared with path_is_within).
bool final_path(const native_path& path, native_path& resolved, std::string& error);
bool make_directory(const native_path& path, std::string& error);  // an existing directory is fine
bool is_directory(const native_path& path);

// Files, opened in binary mode; open_new_file creates the file anew and
// fails if anything is already at the path (a link included). An
// executable one gets the execute permissions where the system has them.
FILE* open_for_reading(const native_path& path, std::string& error);
FILE* open_new_file(const native_path& path, std::string& error, bool executable = false);
bool file_is_regular(FILE* file);
bool seek_file(FILE* file, uint64_t offset);
// The whole of an open file, mapped read-only: pages are read only when
// touched, so a lookup in a file of any length costs what it looks at.
// Null (with `error`) for an empty file or when the system refuses.
const unsigned char* map_file(FILE* file, uint64_t size, std::string& error);
void unmap_file(const unsigned char* data, uint64_t size);
bool replace_file(const native_path& from, const native_path& to, std::string& error);
void remove_file(const native_path& path);
// An absolute, normalised form ('.' and '..' resolved, no trailing
// separator) for comparing an output path with the application directory.
native_path absolute_path(const native_path& path);
bool path_is_within(const native_path& inner, const native_path& outer);

bool stderr_is_terminal();
unsigned processor_count();
unsigned long process_id();

// Ctrl+C sets the flag; long loops look at it between chunks.
void watch_for_interrupt();
bool interrupted();
