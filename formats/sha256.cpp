// SHA-256 (FIPS 180-4); see sha256.h.
#include "formats/sha256.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_HAVE_X86 1
#endif

static const uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static inline uint32_t rotate_right(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

static void portable_blocks(uint32_t h[8], const unsigned char *data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += SHA256_BLOCK_SIZE) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            w[t] = (uint32_t)data[4 * t] << 24 | (uint32_t)data[4 * t + 1] << 16 | (uint32_t)data[4 * t + 2] << 8 |
                   data[4 * t + 3];
        }
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t t1 = k + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) +
                          ((e & f) ^ (~e & g)) + round_constants[t] + w[t];
            uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) +
                          ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
}

#ifdef SHA256_HAVE_X86
// The extensions keep the state as two vectors, (a, b, e, f) and
// (c, d, g, h) from the top lane down; each rnds2 does two rounds, and
// msg1/msg2 extend the schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) static void extension_blocks(uint32_t h[8], const unsigned char *data,
                                                                          size_t blocks)
{
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i low = _mm_loadu_si128((const __m128i *)&h[0]);   // a b c d (lane 0 = a)
    __m128i high = _mm_loadu_si128((const __m128i *)&h[4]);  // e f g h
    low = _mm_shuffle_epi32(low, 0xB1);                      // b a d c
    high = _mm_shuffle_epi32(high, 0x1B);                    // h g f e
    __m128i abef = _mm_alignr_epi8(low, high, 8);            // f e b a
    __m128i cdgh = _mm_blend_epi16(high, low, 0xF0);         // h g d c
    for (; blocks > 0; --blocks, data += SHA256_BLOCK_SIZE) {
        __m128i saved_abef = abef, saved_cdgh = cdgh;
        __m128i w[4];
        for (int i = 0; i < 16; ++i) {
            __m128i words;
            if (i < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), byte_swap);
            } else {
                // w[t-16..t-13] + s0(w[t-15..t-12]) + w[t-7..t-4], then + s1(w[t-2..]).
                __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]),
                                            _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                words = _mm_sha256msg2_epu32(sum, w[(i + 3) & 3]);
            }
            w[i & 3] = words;
            __m128i keyed = _mm_add_epi32(words, _mm_loadu_si128((const __m128i *)&round_constants[4 * i]));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, keyed);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(keyed, 0x0E));
        }
        abef = _mm_add_epi32(abef, saved_abef);
        cdgh = _mm_add_epi32(cdgh, saved_cdgh);
    }
    low = _mm_shuffle_epi32(abef, 0x1B);   // a b e f
    high = _mm_shuffle_epi32(cdgh, 0xB1);  // g h c d
    _mm_storeu_si128((__m128i *)&h[0], _mm_blend_epi16(low, high, 0xF0));
    _mm_storeu_si128((__m128i *)&h[4], _mm_alignr_epi8(high, low, 8));
}

static bool processor_has_extensions(void)
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSE4_1) == 0 || (ecx & bit_SSSE3) == 0) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29)) != 0;
}
#endif

// 0 not yet asked, 1 extensions, 2 portable.
static int block_choice = 0;

bool sha256_use_extensions(bool wanted)
{
#ifdef SHA256_HAVE_X86
    block_choice = wanted && processor_has_extensions() ? 1 : 2;
#else
    block_choice = 2;
#endif
    return block_choice == 1;
}

static void hash_blocks(uint32_t h[8], const unsigned char *data, size_t blocks)
{
    if (block_choice == 0) {
        sha256_use_extensions(true);
    }
#ifdef SHA256_HAVE_X86
    if (block_choice == 1) {
        extension_blocks(h, data, blocks);
        return;
    }
#endif
    portable_blocks(h, data, blocks);
}

void sha256_init(sha256_state *state)
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(state->h, initial, sizeof initial);
    state->length = 0;
    state->filled = 0;
}

void sha256_update(sha256_state *state, const void *data, size_t size)
{
    const unsigned char *bytes = (const unsigned char *)data;
    state->length += size;
    if (state->filled > 0) {
        size_t take = SHA256_BLOCK_SIZE - state->filled;
        if (take > size) {
            take = size;
        }
        memcpy(state->block + state->filled, bytes, take);
        state->filled += take;
        bytes += take;
        size -= take;
        if (state->filled < SHA256_BLOCK_SIZE) {
            return;
        }
        hash_blocks(state->h, state->block, 1);
        state->filled = 0;
    }
    size_t whole = size / SHA256_BLOCK_SIZE;
    if (whole > 0) {
        hash_blocks(state->h, bytes, whole);
        bytes += whole * SHA256_BLOCK_SIZE;
        size -= whole * SHA256_BLOCK_SIZE;
    }
    memcpy(state->block, bytes, size);
    state->filled = size;
}

void sha256_final(sha256_state *state, unsigned char digest[SHA256_DIGEST_SIZE])
{
    uint64_t bits = state->length * 8;
    // A one bit, zeros up to 56 bytes into a block, then the length in bits.
    unsigned char pad[SHA256_BLOCK_SIZE + 8];
    size_t pad_size = (state->filled < 56 ? 56 : 120) - state->filled;
    memset(pad, 0, sizeof pad);
    pad[0] = 0x80;
    for (int i = 0; i < 8; ++i) {
        pad[pad_size + i] = (unsigned char)(bits >> (56 - 8 * i));
    }
    uint64_t length = state->length;
    sha256_update(state, pad, pad_size + 8);
    state->length = length;
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = (unsigned char)(state->h[i] >> 24);
        digest[4 * i + 1] = (unsigned char)(state->h[i] >> 16);
        digest[4 * i + 2] = (unsigned char)(state->h[i] >> 8);
        digest[4 * i + 3] = (unsigned char)state->h[i];
    }
}

void sha256_digest(const void *data, size_t size, unsigned char digest[SHA256_DIGEST_SIZE])
{
    sha256_state state;
    sha256_init(&state);
    sha256_update(&state, data, size);
    sha256_final(&state, digest);
}

void content_digest_init(content_digest_state *state)
{
    sha256_init(&state->piece);
    sha256_init(&state->top);
    state->length = 0;
}

// A full piece is closed only when more bytes follow, so that content of
// exactly one piece keeps the plain form.
void content_digest_update(content_digest_state *state, const void *data, size_t size)
{
    const unsigned char *bytes = (const unsigned char *)data;
    while (size > 0) {
        uint64_t in_piece = state->piece.length;
        if (in_piece == CONTENT_PIECE_SIZE) {
            unsigned char digest[SHA256_DIGEST_SIZE];
            sha256_final(&state->piece, digest);
            sha256_update(&state->top, digest, sizeof digest);
            sha256_init(&state->piece);
            in_piece = 0;
        }
        size_t take = CONTENT_PIECE_SIZE - (size_t)in_piece;
        if (take > size) {
            take = size;
        }
        sha256_update(&state->piece, bytes, take);
        state->length += take;
        bytes += take;
        size -= take;
    }
}

void content_digest_final(content_digest_state *state, unsigned char digest[SHA256_DIGEST_SIZE])
{
    if (state->length <= CONTENT_PIECE_SIZE) {
        sha256_final(&state->piece, digest);
        return;
    }
    unsigned char last[SHA256_DIGEST_SIZE];
    sha256_final(&state->piece, last);
    sha256_update(&state->top, last, sizeof last);
    sha256_final(&state->top, digest);
}
