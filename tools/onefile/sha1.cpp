// SHA-1; see sha1.h.
#include "sha1.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Hashes a byte stream in 64-byte blocks: sha1_update holds back a partial block in the state and
// passes whole ones to sha1_blocks, which picks one of two block functions. Both read the same
// five words of h and leave the same result in them. The choice lives in block_choice, one
// variable for all states. sha1_final pads through sha1_update, so the last blocks take the same
// path as the data.
#define SHA1_HAVE_X86 1
#endif

namespace {

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined. The
// callers pass 1, 5 and 30.
inline uint32_t rotate_left(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void portable_blocks(uint32_t h[5], const unsigned char* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[80];
        // The message words are big-endian. The cast comes before the shift because a byte of 0x80
        // or more, shifted by 24 as an int, would run into the sign bit.
        for (int t = 0; t < 16; ++t)
            w[t] = (uint32_t)data[4 * t] << 24 | (uint32_t)data[4 * t + 1] << 16 | (uint32_t)data[4 * t + 2] << 8 |
                   data[4 * t + 3];
        for (int t = 16; t < 80; ++t)
            w[t] = rotate_left(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Computed before the variables move down. The assignments then run from e to a, so
            // that each takes its neighbour's old value.
            uint32_t next = rotate_left(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotate_left(b, 30);
            b = a;
            a = next;
        }
        // The block's result is added to the state it started from, which is the input of the next
        // block.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#ifdef SHA1_HAVE_X86
// With the SHA extensions (as formats/sha256.cpp uses them for SHA-256):
// the state as (a, b, c, d) from the top lane down and e in the top lane of
// a second vector; each rnds4 does four rounds, msg1/msg2 extend the
// schedule four words at a time, nexte brings the next e in.
__attribute__((target("sha,sse4.1,ssse3"))) void extension_blocks(uint32_t h[5], const unsigned char* data,
                                                                   size_t blocks)
{
    // Reverses all 16 bytes, which turns each word from big-endian and puts the first word in the
    // top lane, where the SHA instructions expect it.
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)h), 0x1B);
    __m128i e = _mm_set_epi32((int)h[4], 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        __m128i saved_abcd = abcd, saved_e = e, before = abcd;
        // A ring of the last 16 schedule words. For i = 4, w[0] to w[3] hold words 0 to 15, and
        // words 16 to 19 replace w[0].
        __m128i w[4];
        for (int i = 0; i < 20; ++i) {
            if (i < 4)
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * i)), byte_swap);
            else
                w[i & 3] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(w[i & 3], w[(i + 1) & 3]), w[(i + 2) & 3]), w[(i + 3) & 3]);
            // After four rounds, e is the a from before them rotated by 30. The instruction
            // derives it from `before`; the first group has no such predecessor and adds e itself.
            __m128i next = i == 0 ? _mm_add_epi32(e, w[0]) : _mm_sha1nexte_epu32(before, w[i & 3]);
            before = abcd;
            // Five groups of four rounds share a function: i = 4 does rounds 16 to 19, i = 5
            // starts at round 20.
            switch (i / 5) {  // the round function is an immediate
            case 0: abcd = _mm_sha1rnds4_epu32(abcd, next, 0); break;
            case 1: abcd = _mm_sha1rnds4_epu32(abcd, next, 1); break;
            case 2: abcd = _mm_sha1rnds4_epu32(abcd, next, 2); break;
            default: abcd = _mm_sha1rnds4_epu32(abcd, next, 3); break;
            }
        }
        e = _mm_sha1nexte_epu32(before, saved_e);
        abcd = _mm_add_epi32(abcd, saved_abcd);
    }
    _mm_storeu_si128((__m128i*)h, _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = (uint32_t)_mm_extract_epi32(e, 3);
}

// SSSE3 and SSE4.1 are required too, since extension_blocks uses their byte shuffle and lane
// extract beside the SHA instructions.
bool processor_has_extensions()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSE4_1) == 0 || (ecx & bit_SSSE3) == 0)
        return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29)) != 0;
}
#endif

// 0 not yet asked, 1 extensions, 2 portable.
int block_choice = 0;

void sha1_blocks(uint32_t h[5], const unsigned char* data, size_t blocks)
{
    if (block_choice == 0)
        sha1_use_extensions(true);
#ifdef SHA1_HAVE_X86
    if (block_choice == 1) {
        extension_blocks(h, data, blocks);
        return;
    }
#endif
    portable_blocks(h, data, blocks);
}

}  // namespace

// Stores 1 or 2 and never 0, so a choice made before the first block is not overridden by
// sha1_blocks.
bool sha1_use_extensions(bool wanted)
{
#ifdef SHA1_HAVE_X86
    block_choice = wanted && processor_has_extensions() ? 1 : 2;
#else
    block_choice = 2;
#endif
    return block_choice == 1;
}

// The block buffer needs no clearing, as its bytes are read only once 64 of them have been copied
// in.
void sha1_init(sha1_state* state)
{
    static const uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    memcpy(state->h, initial, sizeof initial);
    state->length = 0;
    state->filled = 0;
}

void sha1_update(sha1_state* state, const void* data, size_t size)
{
    const unsigned char* bytes = (const unsigned char*)data;
    state->length += size;
    // With 60 bytes held and 10 given, 4 complete the block, it is hashed, and the other 6 are
    // kept below.
    if (state->filled > 0) {
        size_t take = 64 - state->filled < size ? 64 - state->filled : size;
        memcpy(state->block + state->filled, bytes, take);
        state->filled += take;
        bytes += take;
        size -= take;
        if (state->filled < 64)
            return;
        sha1_blocks(state->h, state->block, 1);
        state->filled = 0;
    }
    sha1_blocks(state->h, bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
    memcpy(state->block, bytes, size);
    state->filled = size;
}

void sha1_final(sha1_state* state, unsigned char digest[sha1_digest_size])
{
    // Taken before the padding, because sha1_update adds the padding to the length as well.
    uint64_t bits = state->length * 8;
    static const unsigned char padding[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes held it is 53; with 56
    // held there is no room, so 64 bytes of padding lead into another block. The result is 1 to
    // 64, so the 0x80 byte is always there.
    size_t pad = state->filled < 56 ? 56 - state->filled : 120 - state->filled;
    unsigned char tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = (unsigned char)(bits >> (56 - 8 * i));
    sha1_update(state, padding, pad);
    sha1_update(state, tail, 8);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = (unsigned char)(state->h[i] >> 24);
        digest[4 * i + 1] = (unsigned char)(state->h[i] >> 16);
        digest[4 * i + 2] = (unsigned char)(state->h[i] >> 8);
        digest[4 * i + 3] = (unsigned char)state->h[i];
    }
}
