// The launcher's own resources; see own_resources.h.
#include "launcher/own_resources.h"

#include <windows.h>

image_resource_result find_own_resource(unsigned id, const unsigned char **data, uint32_t *size)
{
    const unsigned char *base = (const unsigned char *)GetModuleHandleW(NULL);
    // The loader mapped these headers itself: SizeOfImage bounds every read.
    const IMAGE_NT_HEADERS64 *headers = (const IMAGE_NT_HEADERS64 *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    image_resource found;
    image_resource_result result =
        find_image_resource(base, headers->OptionalHeader.SizeOfImage, true, 10 /* RT_RCDATA */, id, &found);
    if (result == IMAGE_RESOURCE_FOUND) {
        *data = base + found.offset;
        *size = found.size;
    }
    return result;
}
