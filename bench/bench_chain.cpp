// The hold of the way to a directory (files/directory_chain.h), timed in one
// process: for each <path>, <rounds> times, hold_directory_chain with links
// allowed up to <links until> units of it, then chain_leads_to for its last
// component, as a start does for its cache folder or its target directory;
// the hold is let go between rounds, outside the timing.
//   bench_chain.exe <result file> <rounds> (<path> <links until>)...
// Result lines: "<path>\t<median us>\t<least us>\t<directories held>".
#include "files/directory_chain.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 5 || (argc - 3) % 2 != 0) {
        return 2;
    }
    FILE *out = _wfopen(argv[1], L"w");
    int rounds = _wtoi(argv[2]);
    if (out == NULL || rounds < 1) {
        return 2;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 3; i + 1 < argc; i += 2) {
        std::wstring path = argv[i];
        size_t links_until = (size_t)_wcstoui64(argv[i + 1], NULL, 10);
        size_t cut = path.find_last_of(L'\\');
        std::wstring parent = path.substr(0, cut), name = path.substr(cut + 1);
        if (parent.size() == 2) {
            parent += L"\\";
        }
        HANDLE object = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, 7, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, NULL);
        std::vector<double> times;
        directory_chain chain = {};
        int held = 0;
        for (int r = 0; r < rounds; ++r) {
            release_directory_chain(&chain);
            LARGE_INTEGER began, ended;
            QueryPerformanceCounter(&began);
            bool ok = hold_directory_chain(parent.c_str(), links_until, &chain) == chain_held &&
                      chain_leads_to(&chain, name.c_str(), object);
            QueryPerformanceCounter(&ended);
            if (!ok) {
                return 2;
            }
            held = chain.count;
            times.push_back((double)(ended.QuadPart - began.QuadPart) * 1e6 / (double)frequency.QuadPart);
        }
        std::sort(times.begin(), times.end());
        fwprintf(out, L"%ls\t%.0f\t%.0f\t%d\n", path.c_str(), times[times.size() / 2], times[0], held);
    }
    fclose(out);
    return 0;
}
