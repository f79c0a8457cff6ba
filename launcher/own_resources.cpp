// The launcher's own resources; see own_resources.h.
#include "launcher/own_resources.h"
#include "formats/version_info.h"

#include <windows.h>

static image_resource_result find_own_resource_of(unsigned type, unsigned id, const unsigned char **data,
                                                  uint32_t *size)
{
    const unsigned char *base = (const unsigned char *)GetModuleHandleW(NULL);
    // The loader mapped these headers itself: SizeOfImage bounds every read.
    const IMAGE_NT_HEADERS64 *headers = (const IMAGE_NT_HEADERS64 *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    image_resource found;
    image_resource_result result =
        find_image_resource(base, headers->OptionalHeader.SizeOfImage, true, type, id, &found);
    if (result == IMAGE_RESOURCE_FOUND) {
        *data = base + found.offset;
        *size = found.size;
    }
    return result;
}

image_resource_result find_own_resource(unsigned id, const unsigned char **data, uint32_t *size)
{
    return find_own_resource_of(10 /* RT_RCDATA */, id, data, size);
}

bool own_version_string(const wchar_t *key, wchar_t *out, size_t capacity)
{
    const unsigned char *data = NULL;
    uint32_t size = 0;
    return find_own_resource_of(16 /* RT_VERSION */, 1, &data, &size) == IMAGE_RESOURCE_FOUND &&
           find_version_string(data, size, key, out, capacity);
}
