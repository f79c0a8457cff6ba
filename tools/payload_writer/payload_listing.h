// --list: decodes a payload file and prints one line per entry,
// "<size>\t<name>" (name in UTF-8), on stdout. Checks the magic, the
// trailer (a 32-bit zero and the 64-bit count of the bytes before it),
// that exactly one zstd frame fills the space between them, that the
// entry stream is well formed (names of 1..1023 units, sizes that the data
// bears out, an end marker with nothing after it), and the content
// checksum when the frame has one. Returns the exit code: 0, or 1 with a
// message on stderr for an unreadable or damaged payload.
#pragma once

#include <string>

int list_payload(const std::wstring& payload_arg);
