// onefile's PE reader (pe_image.h): the headers, the sections and the
// resource directory of any bytes, as list/verify/extract read a launcher
// of unknown origin.
//   - A parsed image's sections and resource directory are where its
//     headers say, and a resource found lies inside a section's raw data.
//   - The settings resource found is read by the launcher's parser.
#include "pe_image.h"
#include "resources.h"
#include "launcher/build_settings.h"
#include "harness_support.h"

#include <stdio.h>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 262144) {
        return 0;
    }
    // What open_input hands the parser: the first 64 KiB.
    size_t head = std::min<size_t>(size, 65536);
    pe_layout layout;
    std::string problem;
    if (!parse_pe(data, head, layout, problem)) {
        require(!problem.empty(), "a refusal says why");
        return 0;
    }
    require(layout.sections.size() == layout.section_count, "every section header read");
    require(layout.sections_offset + (uint64_t)layout.section_count * pe_section_header_size <= head,
            "the section headers lie in the bytes given");
    uint64_t offset = 0;
    if (rva_to_offset(layout, layout.resource_rva, 16, offset)) {
        bool inside = false;
        for (const pe_section &s : layout.sections) {
            inside = inside || (offset >= s.raw_offset && offset + 16 <= (uint64_t)s.raw_offset + s.raw_size);
        }
        require(inside, "the resource directory's offset is inside a section's raw data");
    }
    FILE *file = fmemopen((void *)data, size, "rb");
    require(file != NULL, "a memory file");
    for (uint16_t id : {payload_resource_id, settings_resource_id}) {
        uint32_t resource_size = 0;
        problem.clear();
        if (!find_resource_in_file(file, layout, rt_rcdata, id, offset, resource_size, problem)) {
            continue;
        }
        // Inside a section's raw data as the headers give it; the file may
        // end before (then reading it comes up short, as below).
        if (id == settings_resource_id && offset + resource_size <= size) {
            std::vector<uint16_t> aligned(resource_size / 2 + 1);
            require(fseeko(file, (off_t)offset, SEEK_SET) == 0 &&
                        fread(aligned.data(), 1, resource_size, file) == resource_size,
                    "the resource reads");
            build_settings_view view;
            parse_build_settings((const unsigned char *)aligned.data(), resource_size, &view);
        }
    }
    fclose(file);
    return 0;
}
