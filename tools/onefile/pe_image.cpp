// Reading and extending PE images; see pe_image.h.
#include "pe_image.h"

#include "little_endian.h"
#include "platform.h"
#include "resources.h"
#include "formats/image_resources.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t align_up(uint64_t value, uint32_t alignment)
{
    return (uint32_t)((value + alignment - 1) / alignment * alignment);
}

const size_t data_directory_offset = 112;  // in a PE32+ optional header
const unsigned export_directory = 0, resource_directory = 2, certificate_directory = 4;

std::string machine_name(uint16_t machine)
{
    switch (machine) {
    case 0x014C:
        return "x86";
    case 0x01C0:
    case 0x01C4:
        return "ARM";
    case 0xAA64:
        return "ARM64";
    case 0x0200:
        return "Itanium";
    default:
        char text[32];
        snprintf(text, sizeof text, "machine 0x%04X", machine);
        return text;
    }
}
}  // namespace

bool parse_pe(const unsigned char* data, size_t size, pe_layout& layout, std::string& problem)
{
    problem = "not a PE image (no Windows program or DLL)";
    if (size < 64 || data[0] != 'M' || data[1] != 'Z')
        return false;
    layout.pe_offset = load_le32(data + 60);
    if (layout.pe_offset > size - 24 || memcmp(data + layout.pe_offset, "PE\0\0", 4) != 0)
        return false;
    const unsigned char* coff = data + layout.pe_offset + 4;
    layout.machine = (uint16_t)load_le16(coff);
    layout.characteristics = (uint16_t)load_le16(coff + 18);
    if (layout.machine != machine_amd64) {
        problem = "a PE image for " + machine_name(layout.machine) + ", not for x64";
        return false;
    }
    problem = "a damaged PE image";
    layout.section_count = load_le16(coff + 2);
    size_t optional_size = load_le16(coff + 16);
    layout.optional_offset = layout.pe_offset + 24;
    layout.sections_offset = layout.optional_offset + optional_size;
    if (optional_size < data_directory_offset + 8 * 16 || layout.sections_offset > size ||
        layout.section_count * pe_section_header_size > size - layout.sections_offset)
        return false;
    const unsigned char* optional = data + layout.optional_offset;
    if (load_le16(optional) != 0x20B) {
        problem = "a PE image for x64 without a 64-bit (PE32+) header";
        return false;
    }
    layout.section_alignment = load_le32(optional + 32);
    layout.file_alignment = load_le32(optional + 36);
    layout.size_of_headers = load_le32(optional + 60);
    layout.subsystem = (uint16_t)load_le16(optional + 68);
    if (load_le32(optional + 108) < 16)
        return false;
    const unsigned char* directories = optional + data_directory_offset;
    layout.export_rva = load_le32(directories + 8 * export_directory);
    layout.export_size = load_le32(directories + 8 * export_directory + 4);
    layout.resource_rva = load_le32(directories + 8 * resource_directory);
    layout.resource_size = load_le32(directories + 8 * resource_directory + 4);
    layout.certificate_offset = load_le32(directories + 8 * certificate_directory);
    layout.certificate_size = load_le32(directories + 8 * certificate_directory + 4);
    if (layout.file_alignment == 0 || layout.section_alignment == 0 ||
        (layout.file_alignment & (layout.file_alignment - 1)) != 0)
        return false;
    layout.sections.clear();
    for (unsigned i = 0; i < layout.section_count; ++i) {
        const unsigned char* s = data + layout.sections_offset + pe_section_header_size * i;
        layout.sections.push_back({load_le32(s + 8), load_le32(s + 12), load_le32(s + 16), load_le32(s + 20)});
    }
    problem.clear();
    return true;
}

bool rva_to_offset(const pe_layout& layout, uint32_t rva, uint32_t length, uint64_t& offset)
{
    for (const pe_section& s : layout.sections) {
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size &&
            length <= s.raw_size - (rva - s.virtual_address)) {
            offset = (uint64_t)s.raw_offset + (rva - s.virtual_address);
            return true;
        }
    }
    return false;
}

bool pe_exports(const unsigned char* data, size_t size, const pe_layout& layout, const char* name)
{
    // The export directory: the count of names at 24 and the RVA of their
    // RVAs at 32; every name a zero-terminated text in a section.
    const uint32_t directory_size = 40;
    uint64_t at = 0;
    if (layout.export_rva == 0 || !rva_to_offset(layout, layout.export_rva, directory_size, at) ||
        at + directory_size > size)
        return false;
    uint32_t count = load_le32(data + at + 24);
    uint64_t names = 0;
    if (count == 0 || count > (1u << 24) || !rva_to_offset(layout, load_le32(data + at + 32), 4 * count, names) ||
        names + 4ull * count > size)
        return false;
    size_t length = strlen(name) + 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t text = 0;
        if (rva_to_offset(layout, load_le32(data + names + 4 * i), (uint32_t)length, text) && text + length <= size &&
            memcmp(data + text, name, length) == 0)
            return true;
    }
    return false;
}

void next_section_place(const pe_layout& layout, uint32_t& rva, uint32_t& raw_offset)
{
    uint64_t virtual_end = 0, raw_end = layout.size_of_headers;
    for (const pe_section& s : layout.sections) {
        uint32_t extent = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
        if ((uint64_t)s.virtual_address + extent > virtual_end)
            virtual_end = (uint64_t)s.virtual_address + extent;
        if ((uint64_t)s.raw_offset + s.raw_size > raw_end)
            raw_end = (uint64_t)s.raw_offset + s.raw_size;
    }
    rva = align_up(virtual_end, layout.section_alignment);
    raw_offset = align_up(raw_end, layout.file_alignment);
}

void add_resource_section(std::vector<unsigned char>& headers, const pe_layout& layout, uint32_t rva,
                          uint32_t raw_offset, uint32_t size)
{
    size_t at = layout.sections_offset + pe_section_header_size * layout.section_count;
    memset(&headers[at], 0, pe_section_header_size);
    memcpy(&headers[at], ".rsrc", 5);
    uint32_t raw_size = align_up(size, layout.file_alignment);
    store_le32(headers, at + 8, size);
    store_le32(headers, at + 12, rva);
    store_le32(headers, at + 16, raw_size);
    store_le32(headers, at + 20, raw_offset);
    store_le32(headers, at + 36, 0x40000040);  // initialised data, readable
    store_le16(headers, layout.pe_offset + 6, layout.section_count + 1);
    store_le32(headers, layout.pe_offset + 8, 0);  // no time stamp
    size_t optional = layout.optional_offset;
    store_le32(headers, optional + 8, load_le32(&headers[optional + 8]) + raw_size);  // size of initialised data
    store_le32(headers, optional + 56, align_up((uint64_t)rva + size, layout.section_alignment));  // size of image
    store_le32(headers, optional + data_directory_offset + 8 * resource_directory, rva);
    store_le32(headers, optional + data_directory_offset + 8 * resource_directory + 4, size);
    store_le32(headers, optional + pe_checksum_field, 0);
}

bool pe_checksum(FILE* file, uint64_t checksum_offset, uint32_t& checksum)
{
    if (!seek_file(file, 0))
        return false;
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t sum = 0, position = 0;
    for (;;) {
        size_t got = fread(buffer.data(), 1, buffer.size(), file);
        if (got == 0)
            break;
        if (got % 2 != 0)
            buffer[got++] = 0;  // only the very last read can be odd
        for (size_t i = 0; i < got; i += 2, position += 2) {
            if (position >= checksum_offset && position < checksum_offset + 4)
                continue;
            sum += load_le16(&buffer[i]);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
    }
    if (ferror(file))
        return false;
    fseeko(file, 0, SEEK_END);
    uint64_t length = (uint64_t)ftello(file);
    sum = (sum & 0xFFFF) + (sum >> 16);
    checksum = (uint32_t)(sum + length);
    return true;
}

namespace {

// One node of a version resource: length, value length, type, key, then
// the value and the children, each at a 4-byte boundary of the resource.
struct version_node {
    size_t end = 0, value = 0;
    std::u16string key;
};

bool read_version_node(const unsigned char* data, size_t size, size_t at, version_node& node)
{
    if (at > size || size - at < 6)
        return false;
    size_t length = load_le16(data + at);
    if (length < 6 || length > size - at)
        return false;
    node.end = at + length;
    node.key.clear();
    size_t p = at + 6;
    for (; p + 2 <= node.end; p += 2) {
        char16_t unit = (char16_t)load_le16(data + p);
        if (unit == 0)
            break;
        node.key += unit;
    }
    if (p + 2 > node.end)
        return false;
    node.value = (p + 2 + 3) & ~(size_t)3;
    return true;
}

// A string's value runs from its place to its first zero unit or its end
// (compilers disagree on whether wValueLength counts units or bytes).
std::string node_text(const unsigned char* data, const version_node& node)
{
    std::u16string text;
    for (size_t p = node.value; p + 2 <= node.end; p += 2) {
        char16_t unit = (char16_t)load_le16(data + p);
        if (unit == 0)
            break;
        text += unit;
    }
    size_t first = text.find_first_not_of(u" "), last = text.find_last_not_of(u" ");
    return first == std::u16string::npos ? std::string() : utf8_from_utf16(text.substr(first, last - first + 1));
}

void read_version_resource(const unsigned char* data, size_t size, pe_version_info& info)
{
    version_node root;
    if (!read_version_node(data, size, 0, root) || root.key != u"VS_VERSION_INFO")
        return;
    info.version = true;
    version_numbers(data, size, info.numbers);
    size_t children = (root.value + load_le16(data + 2) + 3) & ~(size_t)3;
    version_node child, table, entry;
    for (size_t at = children; at < root.end && read_version_node(data, root.end, at, child);
         at = (child.end + 3) & ~(size_t)3) {
        if (child.key != u"StringFileInfo")
            continue;
        // The first string table: most images have one, in one language.
        if (!read_version_node(data, child.end, child.value, table))
            return;
        for (size_t p = table.value; p < table.end && read_version_node(data, table.end, p, entry);
             p = (entry.end + 3) & ~(size_t)3) {
            std::string text = node_text(data, entry);
            std::string* into = entry.key == u"CompanyName"        ? &info.company
                                : entry.key == u"ProductName"      ? &info.product
                                : entry.key == u"FileDescription"  ? &info.description
                                : entry.key == u"FileVersion"      ? &info.file_version
                                : entry.key == u"ProductVersion"   ? &info.product_version
                                : entry.key == u"OriginalFilename" ? &info.original_name
                                : entry.key == u"LegalCopyright"   ? &info.copyright
                                                                   : nullptr;
            if (into)
                *into = text;
        }
        return;
    }
}

// The launcher's resource lookup reads 64-bit images only: a 32-bit
// image's resources are looked up in a 64-bit image made of its COFF
// header, its resource directory's entry and the one section that holds
// that directory (where resource compilers put the resources' data too).
// Empty when the 32-bit headers do not hold such a section.
std::vector<unsigned char> wide_resource_view(const unsigned char* image, uint64_t size, uint64_t pe)
{
    const uint64_t optional = pe + 24, optional_size = load_le16(image + pe + 20);
    const uint64_t sections = optional + optional_size, count = load_le16(image + pe + 6);
    // PE32: the data directories from offset 96, their count at 92.
    if (optional_size < 96 + 8 * 3 || sections > size || count * 40 > size - sections ||
        load_le32(image + optional + 92) < 3)
        return {};
    uint32_t directory = load_le32(image + optional + 96 + 16), directory_size = load_le32(image + optional + 96 + 20);
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* section = image + sections + 40 * i;
        uint32_t address = load_le32(section + 12), raw_size = load_le32(section + 16), raw = load_le32(section + 20);
        if (directory < address || directory - address >= raw_size || raw > size)
            continue;
        raw_size = (uint32_t)std::min<uint64_t>(raw_size, size - raw);
        const size_t headers = 64 + 24 + 240 + 40;
        std::vector<unsigned char> view(headers, 0);
        view[0] = 'M';
        view[1] = 'Z';
        store_le32(view, 60, 64);
        memcpy(&view[64], image + pe, 24);
        store_le16(view, 64 + 6, 1);
        store_le16(view, 64 + 20, 240);
        store_le16(view, 88, 0x20B);
        store_le32(view, 88 + 108, 16);
        store_le32(view, 88 + 112 + 16, directory);
        store_le32(view, 88 + 112 + 20, directory_size);
        memcpy(&view[88 + 240], section, 40);
        store_le32(view, 88 + 240 + 20, (uint32_t)headers);
        view.insert(view.end(), image + raw, image + raw + raw_size);
        return view;
    }
    return {};
}

}  // namespace

pe_version_info read_pe_version(const unsigned char* image, uint64_t size)
{
    pe_version_info info;
    if (size < 64 || image[0] != 'M' || image[1] != 'Z')
        return info;
    uint64_t pe = load_le32(image + 60);
    if (pe > size - 26 || memcmp(image + pe, "PE\0\0", 4) != 0)
        return info;
    uint32_t magic = load_le16(image + pe + 24);
    if (magic != 0x10B && magic != 0x20B)
        return info;
    info.image = true;
    info.wide = magic == 0x20B;
    info.dll = (load_le16(image + pe + 22) & characteristic_dll) != 0;
    image_resource found;
    if (info.wide) {
        if (find_image_resource(image, size, false, 16, 1, &found) == IMAGE_RESOURCE_FOUND)
            read_version_resource(image + found.offset, found.size, info);
        return info;
    }
    std::vector<unsigned char> view = wide_resource_view(image, size, pe);
    if (!view.empty() && find_image_resource(view.data(), view.size(), false, 16, 1, &found) == IMAGE_RESOURCE_FOUND)
        read_version_resource(view.data() + found.offset, found.size, info);
    return info;
}
