// Replays corpora through a harness without libFuzzer: every file named on
// the command line, and every file in every directory named, is given to
// LLVMFuzzerTestOneInput once, in name order. A sanitizer finding or a
// failed property ends the process (non-zero); otherwise it prints how many
// inputs ran and exits 0. An empty corpus is an error: the replay would
// prove nothing.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool read_file(const std::string &path, std::vector<uint8_t> &bytes)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == NULL) {
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != NULL) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            fprintf(stderr, "replay: %s: not found\n", argv[i]);
            return 2;
        }
        if (!S_ISDIR(info.st_mode)) {
            inputs.push_back(argv[i]);
            continue;
        }
        DIR *dir = opendir(argv[i]);
        std::vector<std::string> names;
        for (struct dirent *e; dir != NULL && (e = readdir(dir)) != NULL;) {
            if (e->d_name[0] != '.') {
                names.push_back(std::string(argv[i]) + "/" + e->d_name);
            }
        }
        if (dir != NULL) {
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        inputs.insert(inputs.end(), names.begin(), names.end());
    }
    if (inputs.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    for (const std::string &path : inputs) {
        if (!read_file(path, bytes)) {
            fprintf(stderr, "replay: %s: cannot read\n", path.c_str());
            return 2;
        }
        // A copy of exactly the input's size, so that a read past its end
        // is a finding, as under libFuzzer.
        uint8_t *copy = (uint8_t *)malloc(bytes.size() ? bytes.size() : 1);
        std::copy(bytes.begin(), bytes.end(), copy);
        LLVMFuzzerTestOneInput(copy, bytes.size());
        free(copy);
    }
    printf("replay: %zu inputs, no findings\n", inputs.size());
    return 0;
}
