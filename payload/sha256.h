// SHA-256 content digests, for the extract-once cache: the packer records
// one per file and the launcher compares what is on disk with it.
//
// sha256_init / sha256_update / sha256_final: the usual streaming form;
// update takes any number of bytes, final writes the 32-byte digest and
// leaves the state unusable until the next init. sha256_digest: the three
// at once. No system calls; the packer (Linux and Windows) and the launcher
// share this file. Where the processor has the SHA extensions (asked once
// with cpuid) the block function uses them, else the portable one;
// sha256_use_extensions(false) forces the portable one (tests, benchmark).
#pragma once
#include <stddef.h>
#include <stdint.h>

#define SHA256_DIGEST_SIZE 32
#define SHA256_BLOCK_SIZE 64

struct sha256_state {
    uint32_t h[8];
    uint64_t length;  // bytes hashed so far
    unsigned char block[SHA256_BLOCK_SIZE];
    size_t filled;
};

void sha256_init(sha256_state *state);
void sha256_update(sha256_state *state, const void *data, size_t size);
void sha256_final(sha256_state *state, unsigned char digest[SHA256_DIGEST_SIZE]);
void sha256_digest(const void *data, size_t size, unsigned char digest[SHA256_DIGEST_SIZE]);
// Whether the extensions are used; false forces the portable code, true
// uses them again where the processor has them. Returns whether they are.
bool sha256_use_extensions(bool wanted);
