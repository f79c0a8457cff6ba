// A text of a version information resource (RT_VERSION), read from its
// bytes: the VS_VERSIONINFO tree of nodes (a 16-bit length, value length
// and type, a zero-terminated UTF-16 key, the value and the children, each
// at a 4-byte boundary), as onefile writes it and Windows reads it.
//
// find_version_string(data, size, key, out, capacity): the value of the
// string named key in any string table of StringFileInfo, copied with its
// terminating zero into out (capacity units). False when the tree is
// malformed, holds no such string, or the value does not fit. Pure: no
// system calls; every read is checked against size.
#pragma once
#include <stddef.h>

bool find_version_string(const unsigned char *data, size_t size, const wchar_t *key, wchar_t *out, size_t capacity);
