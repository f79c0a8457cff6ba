// A file's facts for the bill of materials, read from disk; see file_facts.h.
#include "file_facts.h"

#include "formats/sha256.h"
#include "sha1.h"

#include <cerrno>
#include <cstring>
#include <vector>

bool gather_file_facts(const app_file& file, bool capture, file_facts& facts, std::string& problem)
{
    std::string error;
    FILE* f = open_for_reading(file.path, error);
    if (!f) {
        problem = "cannot open: " + error;
        return false;
    }
    sha256_state sha256;
    sha1_state sha1;
    sha256_init(&sha256);
    sha1_init(&sha1);
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t total = 0;
    size_t got;
    facts = file_facts();
    facts.captured = capture;
    while ((got = fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        if (total == 0)
            facts.pe_signature = got >= 2 && buffer[0] == 'M' && buffer[1] == 'Z';
        total += got;
        sha256_update(&sha256, buffer.data(), got);
        sha1_update(&sha1, buffer.data(), got);
        if (capture)
            facts.content.append((const char*)buffer.data(), got);
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        problem = std::string("cannot read: ") + strerror(errno);
        return false;
    }
    if (total != file.listed_size) {
        problem = "changed size while being read (was " + std::to_string(file.listed_size) + " bytes, now " +
                  std::to_string(total) + ")";
        return false;
    }
    sha256_final(&sha256, facts.sha256.data());
    sha1_final(&sha1, facts.sha1.data());
    return true;
}
