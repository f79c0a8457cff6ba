// SHA-1; see sha1.h.
#include "sha1.h"

#include <cstring>

namespace {

inline uint32_t rotate_left(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void sha1_blocks(uint32_t h[5], const unsigned char* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[80];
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
            uint32_t next = rotate_left(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotate_left(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

}  // namespace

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
    uint64_t bits = state->length * 8;
    static const unsigned char padding[64] = {0x80};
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
