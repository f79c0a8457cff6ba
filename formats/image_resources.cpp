// Resource lookup over image bytes; see image_resources.h.
#include "formats/image_resources.h"

namespace {

struct image_view {
    const unsigned char *bytes;
    uint64_t size;
    bool mapped;
    uint64_t sections;  // offset of the first section header
    unsigned section_count;
};

uint32_t le16(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

uint32_t le32(const unsigned char *p)
{
    return le16(p) | le16(p + 2) << 16;
}

bool inside(const image_view &v, uint64_t offset, uint64_t length)
{
    return offset <= v.size && length <= v.size - offset;
}

// Where `length` bytes at `rva` lie in the bytes; false when they do not.
bool locate(const image_view &v, uint64_t rva, uint64_t length, uint64_t *offset)
{
    if (v.mapped) {
        *offset = rva;
        return inside(v, rva, length);
    }
    for (unsigned i = 0; i < v.section_count; ++i) {
        const unsigned char *s = v.bytes + v.sections + 40ull * i;
        uint64_t address = le32(s + 12), raw_size = le32(s + 16), raw_offset = le32(s + 20);
        if (rva >= address && rva - address < raw_size && length <= raw_size - (rva - address)) {
            *offset = raw_offset + (rva - address);
            return inside(v, *offset, length);
        }
    }
    return false;
}

// One directory level: the entry whose integer id is `id` among the id
// entries. Sets *field to its offset field; `named` reports named entries.
image_resource_result directory_entry(const image_view &v, uint64_t base, uint64_t directory, unsigned id,
                                      uint32_t *field, uint32_t *named, uint32_t *ids)
{
    if (!inside(v, base + directory, 16)) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    const unsigned char *head = v.bytes + base + directory;
    *named = le16(head + 12);
    *ids = le16(head + 14);
    uint64_t entries = base + directory + 16;
    if (!inside(v, entries, 8ull * (*named + *ids))) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    image_resource_result result = IMAGE_RESOURCE_ABSENT;
    for (uint32_t i = 0; i < *ids; ++i) {
        const unsigned char *e = v.bytes + entries + 8ull * (*named + i);
        uint32_t name = le32(e);
        if ((name & 0x80000000u) != 0 || (i > 0 && name <= le32(e - 8))) {
            return IMAGE_RESOURCE_DAMAGED;
        }
        if (name == id) {
            *field = le32(e + 4);
            result = IMAGE_RESOURCE_FOUND;
        }
    }
    return result;
}

}  // namespace

image_resource_result find_image_resource(const unsigned char *image, uint64_t image_size, bool mapped,
                                          unsigned type, unsigned id, image_resource *found)
{
    image_view v = {image, image_size, mapped, 0, 0};
    if (!inside(v, 0, 64) || image[0] != 'M' || image[1] != 'Z') {
        return IMAGE_RESOURCE_DAMAGED;
    }
    uint64_t pe = le32(image + 60);
    if (!inside(v, pe, 24) || le32(image + pe) != 0x4550) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    v.section_count = le16(image + pe + 6);
    uint64_t optional = pe + 24, optional_size = le16(image + pe + 20);
    v.sections = optional + optional_size;
    // PE32+: sixteen data directories from offset 112; the resources' is the third.
    if (optional_size < 112 + 8 * 3 || !inside(v, optional, optional_size) ||
        !inside(v, v.sections, 40ull * v.section_count) || le16(image + optional) != 0x20B ||
        le32(image + optional + 108) < 3) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    uint32_t directory_rva = le32(image + optional + 112 + 16);
    if (directory_rva == 0) {
        return IMAGE_RESOURCE_ABSENT;
    }
    uint64_t base;
    if (!locate(v, directory_rva, 16, &base)) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    uint32_t field = 0, named = 0, ids = 0;
    image_resource_result r = directory_entry(v, base, 0, type, &field, &named, &ids);
    if (r != IMAGE_RESOURCE_FOUND) {
        return r;
    }
    if ((field & 0x80000000u) == 0) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    r = directory_entry(v, base, field & 0x7FFFFFFFu, id, &field, &named, &ids);
    if (r == IMAGE_RESOURCE_DAMAGED || named != 0) {
        return named != 0 && r != IMAGE_RESOURCE_DAMAGED ? IMAGE_RESOURCE_AMBIGUOUS : r;
    }
    if (r != IMAGE_RESOURCE_FOUND) {
        return r;
    }
    if ((field & 0x80000000u) == 0) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    // The language level: exactly one entry, an id, leading to data.
    uint64_t languages = base + (field & 0x7FFFFFFFu);
    if (!inside(v, languages, 16)) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    if (le16(image + languages + 12) + le16(image + languages + 14) != 1) {
        return le16(image + languages + 12) + le16(image + languages + 14) == 0 ? IMAGE_RESOURCE_DAMAGED
                                                                                 : IMAGE_RESOURCE_AMBIGUOUS;
    }
    if (!inside(v, languages + 16, 8)) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    const unsigned char *language = image + languages + 16;
    uint32_t data_entry = le32(language + 4);
    if ((le32(language) & 0x80000000u) != 0) {
        return IMAGE_RESOURCE_AMBIGUOUS;  // a named language: the loader never matches it
    }
    if ((data_entry & 0x80000000u) != 0 || !inside(v, base + data_entry, 16)) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    const unsigned char *entry = image + base + data_entry;
    found->size = le32(entry + 4);
    if (!locate(v, le32(entry), found->size, &found->offset)) {
        return IMAGE_RESOURCE_DAMAGED;
    }
    return IMAGE_RESOURCE_FOUND;
}
