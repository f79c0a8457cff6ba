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
//
// content_digest_*: a file's digest as the cache list records it. Up to
// CONTENT_PIECE_SIZE bytes it is the content's SHA-256; beyond, the SHA-256
// of the SHA-256 digests of the file's pieces in order (every piece
// CONTENT_PIECE_SIZE bytes but the last), so that the launcher can hash the
// pieces of one big file on several threads. The list records the size
// with the digest, and the size decides the form; equal digests of equal
// sizes need a SHA-256 collision either way.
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

#define CONTENT_PIECE_SIZE (1024 * 1024)

struct content_digest_state {
    sha256_state piece;  // the piece being hashed
    sha256_state top;    // the digests of the pieces before it
    uint64_t length;
};

void content_digest_init(content_digest_state *state);
void content_digest_update(content_digest_state *state, const void *data, size_t size);
void content_digest_final(content_digest_state *state, unsigned char digest[SHA256_DIGEST_SIZE]);
