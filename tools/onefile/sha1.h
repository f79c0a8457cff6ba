// SHA-1 (FIPS 180-4), for the bill of materials only: SPDX asks every file
// for a SHA-1 beside its other digests, and builds a package's
// verification code from its files' SHA-1s. Nothing here decides trust;
// the payload's and the cache's digests are SHA-256 (formats/sha256.h).
//
// sha1_init / sha1_update / sha1_final: the streaming form (update takes
// any number of bytes; final writes the 20-byte digest). No system calls.
// Where the processor has the SHA extensions the block function uses them,
// else the portable one; sha1_use_extensions(false) forces the portable one
// (tests) and returns whether the extensions are used.
#pragma once

#include <cstddef>
#include <cstdint>

const size_t sha1_digest_size = 20;

struct sha1_state {
    uint32_t h[5];
    uint64_t length;
    unsigned char block[64];
    size_t filled;
};

void sha1_init(sha1_state* state);
void sha1_update(sha1_state* state, const void* data, size_t size);
void sha1_final(sha1_state* state, unsigned char digest[sha1_digest_size]);
bool sha1_use_extensions(bool wanted);
