// The names in a cache folder; see cache_names.h.
#include "cache/cache_names.h"
#include "formats/sha256.h"

#include <wchar.h>

static const wchar_t hex_digits[] = L"0123456789abcdef";

// A text's UTF-16LE units into the digest, ASCII letters upper-cased when
// fold, without a trailing ".exe" when strip_exe; then a zero unit.
static void hash_text(sha256_state *state, const wchar_t *text, bool fold, bool strip_exe)
{
    size_t length = wcslen(text);
    if (strip_exe && length >= 4 && text[length - 4] == L'.' && (text[length - 3] | 0x20) == L'e' &&
        (text[length - 2] | 0x20) == L'x' && (text[length - 1] | 0x20) == L'e') {
        length -= 4;
    }
    for (size_t i = 0; i <= length; ++i) {
        wchar_t unit = i < length ? text[i] : 0;
        if (fold && unit >= L'a' && unit <= L'z') {
            unit = (wchar_t)(unit - L'a' + L'A');
        }
        unsigned char bytes[2] = {(unsigned char)(unit & 0xFF), (unsigned char)(unit >> 8)};
        sha256_update(state, bytes, 2);
    }
}

void cache_application_key(const wchar_t *module, const wchar_t *launcher, const wchar_t *company,
                           const wchar_t *product, unsigned char key[CACHE_KEY_BYTES])
{
    sha256_state state;
    sha256_init(&state);
    hash_text(&state, module, true, false);
    hash_text(&state, launcher, true, true);
    hash_text(&state, company, false, false);
    hash_text(&state, product, false, false);
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_final(&state, digest);
    for (int i = 0; i < CACHE_KEY_BYTES; ++i) {
        key[i] = digest[i];
    }
}

static size_t put_hex(wchar_t *name, size_t at, const unsigned char *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        name[at++] = hex_digits[bytes[i] >> 4];
        name[at++] = hex_digits[bytes[i] & 15];
    }
    return at;
}

void make_cache_name(const unsigned char key[CACHE_KEY_BYTES], const unsigned char *identity, bool elevated,
                     wchar_t name[CACHE_NAME_CAPACITY])
{
    size_t at = put_hex(name, 0, key, CACHE_KEY_BYTES);
    name[at++] = L'-';
    at = put_hex(name, at, identity, CACHE_NAME_IDENTITY_BYTES);
    if (elevated) {
        wmemcpy(name + at, CACHE_ELEVATED_MARK, wcslen(CACHE_ELEVATED_MARK));
        at += wcslen(CACHE_ELEVATED_MARK);
    }
    name[at] = 0;
}

static bool is_lower_hex(wchar_t unit)
{
    return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f');
}

// A decimal number without leading zeros, 1..limit; the position after it.
static const wchar_t *read_number(const wchar_t *text, uint64_t limit, uint64_t *value)
{
    if (*text < L'1' || *text > L'9') {
        return NULL;
    }
    uint64_t number = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        uint64_t digit = (uint64_t)(*text - L'0');
        if (number > (limit - digit) / 10) {
            return NULL;
        }
        number = number * 10 + digit;
    }
    *value = number;
    return text;
}

// "<pid>_<created>" and nothing after it, into found.
static bool read_owner(const wchar_t *at, cache_name_match *found)
{
    uint64_t pid = 0, created = 0;
    at = read_number(at, 0xFFFFFFFFu, &pid);
    if (at == NULL || *at != L'_') {
        return false;
    }
    at = read_number(at + 1, ~(uint64_t)0, &created);
    if (at == NULL || *at != 0) {
        return false;
    }
    found->pid = (uint32_t)pid;
    found->created = created;
    return true;
}

cache_name_kind match_cache_name(const wchar_t *name, const unsigned char key[CACHE_KEY_BYTES],
                                 cache_name_match *found)
{
    wchar_t own_key[CACHE_KEY_UNITS];
    put_hex(own_key, 0, key, CACHE_KEY_BYTES);
    if (wcsncmp(name, own_key, CACHE_KEY_UNITS) != 0) {
        return cache_name_other;
    }
    if (wcsncmp(name + CACHE_KEY_UNITS, SWEEP_NOTE_SUFFIX L"~", SWEEP_NOTE_SUFFIX_UNITS + 1) == 0) {
        return read_owner(name + CACHE_KEY_UNITS + SWEEP_NOTE_SUFFIX_UNITS + 1, found) ? cache_name_note_copy
                                                                                      : cache_name_other;
    }
    if (name[CACHE_KEY_UNITS] != L'-') {
        return cache_name_other;
    }
    const wchar_t *at = name + CACHE_KEY_UNITS + 1;
    for (int i = 0; i < 2 * CACHE_NAME_IDENTITY_BYTES; ++i, ++at) {
        if (!is_lower_hex(*at)) {
            return cache_name_other;
        }
    }
    size_t mark = wcslen(CACHE_ELEVATED_MARK);
    if (wcsncmp(at, CACHE_ELEVATED_MARK, mark) == 0) {
        at += mark;
    }
    if (*at == 0) {
        return cache_name_cache;
    }
    if (wcsncmp(at, L".new", 4) != 0 && wcsncmp(at, L".old", 4) != 0) {
        return cache_name_other;
    }
    return read_owner(at + 4, found) ? cache_name_private : cache_name_other;
}
