// onefile's PE reader (pe_image.h): the headers, the sections and the
// resource directory of any bytes, as list/verify/extract read a launcher
// of unknown origin.
//   - A parsed image's sections and resource directory are where its
//     headers say, and a resource found lies inside a section's raw data.
//   - The one resource lookup (formats/image_resources.h, the loader's
//     rules) gives only data inside the bytes; the settings resource found
//     is read by the launcher's parser, the manifest, the version
//     information and the payload's frame headers by what info reads them
//     with, and the export names as pack checks a module's.
//   - The version information the bill of materials takes of a packed
//     image (read_pe_version, 32- and 64-bit) reads only inside the bytes.
#include "payload_shape.h"
#include "pe_image.h"
#include "resources.h"
#include "formats/build_settings_layout.h"
#include "formats/image_resources.h"
#include "harness_support.h"

#include <stdio.h>
#include <string.h>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 262144) {
        return 0;
    }
    // What open_input hands the parser: the first 64 KiB.
    size_t head = std::min<size_t>(size, 65536);
    pe_version_info version = read_pe_version(data, size);
    require(!version.version || version.image, "version information only of an image");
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
    pe_exports(data, size, layout, "run_code");
    for (unsigned type : {(unsigned)rt_manifest, (unsigned)rt_version}) {
        image_resource found = {};
        if (find_image_resource(data, size, false, type, 1, &found) == IMAGE_RESOURCE_FOUND) {
            std::string numbers;
            if (type == rt_manifest)
                requested_execution_level(data + found.offset, found.size);
            else if (version_numbers(data + found.offset, found.size, numbers))
                require(numbers.size() <= 23, "four numbers of five digits at most");
        }
    }
    // The one resource lookup, with the loader's rules, over the whole file.
    for (unsigned id : {(unsigned)payload_resource_id, (unsigned)settings_resource_id}) {
        image_resource found = {};
        image_resource_result result = find_image_resource(data, size, false, rt_rcdata, id, &found);
        if (result != IMAGE_RESOURCE_FOUND) {
            continue;
        }
        require(found.offset <= size && found.size <= size - found.offset, "a resource found lies in the bytes");
        if (id == payload_resource_id) {
            payload_shape shape;
            read_payload_shape(data + found.offset, found.size, shape);
        }
        if (id == settings_resource_id) {
            unsigned char *copy = (unsigned char *)malloc(found.size > 0 ? found.size : 1);
            memcpy(copy, data + found.offset, found.size);
            build_settings_view view;
            parse_build_settings(copy, found.size, &view);
            free(copy);
        }
    }
    return 0;
}
