// The names in a cache folder, which several applications (a suite packed
// with one product name) and several versions of each may share. No system
// calls.
//
// cache_application_key(module, launcher, company, product, key): what tells
// one application from another and stays the same from one version to the
// next: the module's name (the payload's first file) and the launcher's
// packed name (its version information's OriginalFilename, or its own file
// name), both without regard to ASCII letter case and the launcher's
// without ".exe", and the company and product texts. Its first
// CACHE_KEY_BYTES bytes of SHA-256 over those four texts, each with a zero
// after it.
// make_cache_name(key, identity, elevated, name): "<key hex>-<identity's
// first CACHE_NAME_IDENTITY_BYTES bytes, hex>" with CACHE_ELEVATED_MARK for
// an elevated launch, into CACHE_NAME_CAPACITY units.
// match_cache_name(name, key, found): whether name is exactly one of the
// forms a launch of the application with that key makes in the folder:
//   cache_name_cache    "<key>-<32 hex>" with or without the mark
//   cache_name_private  that, then ".new" or ".old", a process identifier
//                       (1 to 2^32 - 1), "_" and its creation time (both
//                       decimal without leading zeros): a first start's
//                       directory being unpacked, or a failed cache being
//                       deleted; found->pid and found->created are set
//   cache_name_note_copy  "<key>.sweep~", a process identifier, "_" and
//                       its creation time: the sweep's note being written
//                       (below), or left by a start killed meanwhile;
//                       found->pid and found->created are set
//   cache_name_other    anything else (another application's, an earlier
//                       launcher's "<32 hex>", a look-alike, the note itself)
// Hex is lower case only, as the launcher writes it.
//
// Beside the caches lies the sweep's note, "<key>.sweep" (not of the forms
// above, so never swept): UTF-16LE text without a terminating zero, empty
// when the last sweep found nothing of the application's to remove, else
// the name where its look ended ("-": none). It is written under
// "<key>.sweep~<pid>_<creation time>" and renamed over the note.
// SWEEP_NOTE_SUFFIX is the note's name after the key.
#pragma once
#include "cache/cache_list.h"

#include <stdint.h>

#define CACHE_NAME_CAPACITY (CACHE_DIRECTORY_NAME_UNITS + 1)
#define CACHE_KEY_UNITS (2 * CACHE_KEY_BYTES)

#define SWEEP_NOTE_SUFFIX L".sweep"
#define SWEEP_NOTE_SUFFIX_UNITS 6

enum cache_name_kind { cache_name_other, cache_name_cache, cache_name_private, cache_name_note_copy };

struct cache_name_match {
    uint32_t pid;
    uint64_t created;
};

void cache_application_key(const wchar_t *module, const wchar_t *launcher, const wchar_t *company,
                           const wchar_t *product, unsigned char key[CACHE_KEY_BYTES]);
void make_cache_name(const unsigned char key[CACHE_KEY_BYTES], const unsigned char *identity, bool elevated,
                     wchar_t name[CACHE_NAME_CAPACITY]);
cache_name_kind match_cache_name(const wchar_t *name, const unsigned char key[CACHE_KEY_BYTES],
                                 cache_name_match *found);
