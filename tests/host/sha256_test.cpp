// SHA-256: the standard's examples and a million 'a's, with the processor's
// extensions and with the portable code, fed whole and in odd pieces; and
// the two block functions against each other at every length around the
// block and padding limits; the content digest of the cache list.
#include "formats/sha256.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char *digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::string digest_in_pieces(const std::string &data, size_t piece)
{
    sha256_state state;
    sha256_init(&state);
    for (size_t at = 0; at < data.size(); at += piece) {
        sha256_update(&state, data.data() + at, std::min(piece, data.size() - at));
    }
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_final(&state, digest);
    return hex(digest);
}

const struct {
    const char *label;
    std::string data;
    const char *digest;
} known[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(sha256, known_digests_with_both_block_functions)
{
    for (bool extensions : {true, false}) {
        bool used = sha256_use_extensions(extensions);
        EXPECT_TRUE(!used || extensions);
        for (const auto &row : known) {
            EXPECT_EQ(row.digest, digest_in_pieces(row.data, row.data.size() + 1)) << row.label << " " << used;
            EXPECT_EQ(row.digest, digest_in_pieces(row.data, 7)) << row.label << " pieces " << used;
        }
    }
    sha256_use_extensions(true);
}

TEST(sha256, block_functions_agree_at_every_length_to_300)
{
    std::string data;
    unsigned seed = 12345;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245 + 12345;
        data += (char)(seed >> 16);
    }
    for (size_t length = 0; length <= data.size(); ++length) {
        std::string part = data.substr(0, length);
        sha256_use_extensions(true);
        std::string with = digest_in_pieces(part, 64);
        sha256_use_extensions(false);
        EXPECT_EQ(with, digest_in_pieces(part, 13)) << length;
    }
    sha256_use_extensions(true);
}

}  // namespace

// The cache list's content digest at the piece limits, fed in chunks that
// straddle them, against the form written out by hand: the plain digest up
// to one piece, else the digest of the pieces' digests.
TEST(content_digest, pieces_at_their_limits)
{
    const size_t piece = CONTENT_PIECE_SIZE;
    std::string data(3 * piece + 5, '\0');
    unsigned seed = 99;
    for (char &c : data) {
        seed = seed * 1103515245 + 12345;
        c = (char)(seed >> 16);
    }
    for (size_t size : {(size_t)0, (size_t)1, piece - 1, piece, piece + 1, 2 * piece, 3 * piece + 5}) {
        unsigned char expected[SHA256_DIGEST_SIZE];
        if (size <= piece) {
            sha256_digest(data.data(), size, expected);
        } else {
            std::string digests;
            for (size_t at = 0; at < size; at += piece) {
                unsigned char one[SHA256_DIGEST_SIZE];
                sha256_digest(data.data() + at, std::min(piece, size - at), one);
                digests.append((const char *)one, sizeof one);
            }
            sha256_digest(digests.data(), digests.size(), expected);
        }
        for (size_t chunk : {size + 1, (size_t)4096 + 3, piece}) {
            content_digest_state state;
            content_digest_init(&state);
            for (size_t at = 0; at < size; at += chunk) {
                content_digest_update(&state, data.data() + at, std::min(chunk, size - at));
            }
            unsigned char found[SHA256_DIGEST_SIZE];
            content_digest_final(&state, found);
            EXPECT_EQ(hex(expected), hex(found)) << size << " in chunks of " << chunk;
        }
    }
}
