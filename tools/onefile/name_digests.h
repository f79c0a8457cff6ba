// The names of a payload checked against each other, as the launcher's
// file system would meet them, in memory that does not grow with the names'
// length: each folded name, each directory and each short-name form is kept
// as a 64-bit digest (keyed by a seed the caller picks per run, so that no
// stored payload can be made to collide on purpose). Pure: no system calls.
//
// add(name) takes a name that passed entry_name_problem and returns why it
// cannot stand beside the names added before it (empty when it can), then
// records it. Refused, in any letter case (fold_case):
//   - the same name twice;
//   - a file where an earlier name has a directory, or a directory where an
//     earlier name has a file ("a" and "a\b", either order);
//   - a directory spelt otherwise than an earlier name spelt it ("A\x" and
//     "a\y": one directory on Windows, two elsewhere);
//   - in one directory, a name of the form of the short 8.3 name that the
//     system gives another (directory_clash's rule), either order.
// A digest collision can only refuse a payload, never pass one; with 64
// bits and a million names it has odds of about 1 in 10^7.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class name_digests {
public:
    explicit name_digests(uint64_t seed) : seed_(seed) {}
    std::string add(const std::u16string& name);

private:
    // Open addressing, 0 marks a free slot; grown at half full.
    bool contains(uint64_t key) const;
    void insert(uint64_t key);
    uint64_t seed_;
    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};
