// Resource bytes and the resource section; see resources.h.
#include "resources.h"

#include "little_endian.h"

#include "formats/sha256.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Produces the binary resources of a Windows executable (settings, cache list, version, manifest,
// icon) and lays such items out as a resource section; it also reads a version and an execution
// level back from existing resource bytes. The builders append little-endian fields to a byte
// vector and patch lengths, offsets or a hash once the rest is known. Their results become the
// data of resource_items, which build_resource_section sorts, indexes in a three-level directory
// and gives addresses. Texts are written as UTF-16 with a closing zero that separately stored
// lengths may or may not count.
void put_text(std::vector<unsigned char>& out, const std::u16string& text)
{
    for (char16_t u : text)
        append_le16(out, u);
    append_le16(out, 0);
}

// Pads relative to the start of the vector, so a block built on its own stays aligned only if it
// is later placed at a multiple of the same boundary.
void align(std::vector<unsigned char>& out, size_t to)
{
    while (out.size() % to != 0)
        out.push_back(0);
}

// One node of a version resource: length, value length, type, key, value,
// children, each part at a 4-byte boundary. The length covers the node up
// to the end of its last part, without padding after it.
std::vector<unsigned char> version_node(const std::u16string& key, const std::vector<unsigned char>& value,
                                        uint32_t value_length, bool text, const std::vector<std::vector<unsigned char>>& children)
{
    std::vector<unsigned char> out;
    // Placeholder for the length, stored once the children are in.
    append_le16(out, 0);
    // The unit depends on the type: text values count UTF-16 units, binary ones bytes.
    append_le16(out, value_length);
    append_le16(out, text ? 1 : 0);
    put_text(out, key);
    if (!value.empty()) {
        align(out, 4);
        out.insert(out.end(), value.begin(), value.end());
    }
    for (const std::vector<unsigned char>& child : children) {
        // Each child was aligned from its own offset 0; starting it on a 4-byte boundary keeps its
        // inner parts aligned here too.
        align(out, 4);
        out.insert(out.end(), child.begin(), child.end());
    }
    store_le16(out, 0, (uint32_t)out.size());
    return out;
}

// The value length includes the closing zero: "1.2" is stored as 4 units, which take 8 bytes.
std::vector<unsigned char> version_string(const std::u16string& key, const std::u16string& value)
{
    std::vector<unsigned char> bytes;
    put_text(bytes, value);
    return version_node(key, bytes, (uint32_t)value.size() + 1, true, {});
}

}  // namespace

std::vector<unsigned char> build_resource_section(std::vector<resource_item> items, uint32_t section_rva,
                                                  uint32_t& last_offset, std::vector<unsigned char>* tail,
                                                  uint32_t* tail_offset)
{
    // The resource format wants ids ascending in each directory. Everything below indexes items in
    // this sorted order, and the grouping by type relies on equal types being neighbours.
    std::stable_sort(items.begin(), items.end(), [](const resource_item& a, const resource_item& b) {
        return a.type != b.type ? a.type < b.type : a.id < b.id;
    });
    std::vector<uint16_t> types;
    for (const resource_item& i : items)
        if (types.empty() || types.back() != i.type)
            types.push_back(i.type);

    const size_t directory_size = 16, entry_size = 8, data_entry_size = 16;
    // The directories have fixed sizes, so all positions are known before anything is written.
    // With 2 types and 3 items: types at 16 + 16 = 32, id directories at 32 + 32 + 24 = 88, data
    // entries at 88 + 72 = 160, bytes from 208.
    size_t types_at = directory_size + entry_size * types.size();
    size_t ids_at = types_at + directory_size * types.size() + entry_size * items.size();
    size_t data_entries_at = ids_at + (directory_size + entry_size) * items.size();
    size_t blobs_at = data_entries_at + data_entry_size * items.size();

    std::vector<unsigned char> out(blobs_at, 0);
    // Offset 14 is the count of entries named by number; the count of entries named by text, just
    // before it, stays zero.
    auto directory = [&](size_t at, size_t id_entries) { store_le16(out, at + 14, (uint32_t)id_entries); };

    directory(0, types.size());
    size_t type_dir = types_at;
    size_t item = 0;
    for (size_t t = 0; t < types.size(); ++t) {
        store_le32(out, directory_size + entry_size * t, types[t]);
        // The high bit says that the offset leads to another directory, not to a data entry. These
        // offsets count from the start of the section.
        store_le32(out, directory_size + entry_size * t + 4, 0x80000000u | (uint32_t)type_dir);
        size_t count = 0;
        while (item + count < items.size() && items[item + count].type == types[t])
            ++count;
        directory(type_dir, count);
        for (size_t k = 0; k < count; ++k, ++item) {
            // Each item has its own third-level directory with a single language entry, so its
            // position follows from the item's index alone.
            size_t id_dir = ids_at + (directory_size + entry_size) * item;
            store_le32(out, type_dir + directory_size + entry_size * k, items[item].id);
            store_le32(out, type_dir + directory_size + entry_size * k + 4, 0x80000000u | (uint32_t)id_dir);
            directory(id_dir, 1);
            store_le32(out, id_dir + directory_size, resource_language);
            // Without the high bit this is a leaf, pointing to the item's data entry.
            store_le32(out, id_dir + directory_size + 4, (uint32_t)(data_entries_at + data_entry_size * item));
        }
        type_dir += directory_size + entry_size * count;
    }

    // Bytes: every item before the last in order, then the last, then
    // those after it.
    std::vector<size_t> order;
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].last && !items[i].after_last)
            order.push_back(i);
    // At most one item may be marked last: its bytes are not added to the section here, so a
    // second one would get the same offset.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].last)
            order.push_back(i);
    last_offset = 0;
    bool have_last = false;
    for (size_t i : order) {
        align(out, 8);
        // The entry's place follows the sorted index i, while the bytes follow `order`; the two
        // sequences can differ.
        size_t entry = data_entries_at + data_entry_size * i;
        // A data entry holds an address relative to the image, unlike the directory offsets, hence
        // section_rva.
        store_le32(out, entry, section_rva + (uint32_t)out.size());
        store_le32(out, entry + 4, items[i].last ? items[i].last_size : (uint32_t)items[i].data.size());
        if (items[i].last) {
            // Only the offset and the announced size are recorded; the returned vector ends where
            // this item's bytes are to begin.
            last_offset = (uint32_t)out.size();
            have_last = true;
        } else {
            out.insert(out.end(), items[i].data.begin(), items[i].data.end());
        }
    }
    if (!have_last)
        last_offset = (uint32_t)out.size();
    // Added in 64 bits so that the sum cannot wrap before rounding. When there is a last item it
    // is at the back of `order`. An offset of 208 and a size of 13 end at 221, so the tail starts
    // at 224.
    uint64_t end = (uint64_t)last_offset + (have_last ? items[order.back()].last_size : 0);
    uint32_t start = (uint32_t)((end + 7) / 8 * 8);
    if (tail_offset)
        *tail_offset = start;
    if (tail)
        tail->clear();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].after_last)
            continue;
        // The start is a multiple of 8, so alignment within the tail is also alignment within the
        // section. After a first item of 5 bytes the second lies at tail offset 8.
        if (tail)
            align(*tail, 8);
        size_t entry = data_entries_at + data_entry_size * i;
        size_t at = tail ? tail->size() : 0;
        store_le32(out, entry, section_rva + start + (uint32_t)at);
        store_le32(out, entry + 4, (uint32_t)items[i].data.size());
        if (tail)
            tail->insert(tail->end(), items[i].data.begin(), items[i].data.end());
    }
    return out;
}

std::vector<unsigned char> settings_resource(const settings_texts& s)
{
    std::vector<unsigned char> out(BUILD_SETTINGS_MAGIC, BUILD_SETTINGS_MAGIC + BUILD_SETTINGS_MAGIC_SIZE);
    // The two progress numbers at the end exist only in the newer layout; without them the
    // resource is written as version 2.
    append_le32(out, s.progress ? BUILD_SETTINGS_VERSION : 2);
    append_le32(out, (s.program_module ? BUILD_SETTINGS_FLAG_PROGRAM_MODULE : 0u) |
                   (s.keep_children ? BUILD_SETTINGS_FLAG_KEEP_CHILDREN : 0u) |
                   (s.cache ? BUILD_SETTINGS_FLAG_CACHE : 0u) | (s.progress ? BUILD_SETTINGS_FLAG_PROGRESS : 0u) |
                   (s.progress && s.splash_no_bar ? BUILD_SETTINGS_FLAG_SPLASH_NO_BAR : 0u));
    // The stored length leaves out the closing zero that put_text adds, so a reader must step over
    // one more unit than the length says.
    for (const std::u16string* text : {&s.path_template, &s.company, &s.product, &s.version}) {
        append_le32(out, (uint32_t)text->size());
        put_text(out, *text);
    }
    append_le32(out, (uint32_t)s.command.size());
    for (const std::u16string& word : s.command) {
        append_le32(out, (uint32_t)word.size());
        put_text(out, word);
    }
    // Must stay under the same condition as the version and the progress flag above, which
    // announce these fields.
    if (s.progress) {
        append_le32(out, s.progress_delay_ms);
        append_le32(out, s.progress_timeout_s);
    }
    return out;
}

std::vector<unsigned char> cache_list_resource(const std::vector<cache_file>& files)
{
    // Every directory a name passes through, parents first, and how many
    // entries each one (and the cache directory itself, "") holds directly.
    std::vector<std::u16string> directories;
    std::map<std::u16string, uint64_t> entries_in;
    // A name without a backslash counts towards the cache directory itself, under the empty key.
    auto count_in_parent = [&](const std::u16string& name) {
        size_t cut = name.rfind(u'\\');
        entries_in[cut == std::u16string::npos ? std::u16string() : name.substr(0, cut)]++;
    };
    for (const cache_file& f : files) {
        // Walks the prefixes from left to right: "a\b\c.txt" gives "a", then "a\b". This order
        // matters, because counting a child creates its parent's key; a parent not yet registered
        // would then look known and never be listed.
        for (size_t cut = f.name.find(u'\\'); cut != std::u16string::npos; cut = f.name.find(u'\\', cut + 1)) {
            std::u16string directory = f.name.substr(0, cut);
            // emplace succeeds only the first time, so a directory shared by many files is listed,
            // and counted in its parent, once. For "a\b\c.txt" and "a\d.txt" the counts are 1 for
            // the cache directory, 2 for "a" and 1 for "a\b".
            if (entries_in.emplace(directory, 0).second) {
                directories.push_back(directory);
                count_in_parent(directory);
            }
        }
        count_in_parent(f.name);
    }
    std::vector<unsigned char> out(CACHE_LIST_MAGIC, CACHE_LIST_MAGIC + 4);
    append_le32(out, CACHE_LIST_VERSION);
    out.resize(CACHE_LIST_HASHED_OFFSET);  // the identity, filled in below
    append_le32(out, (uint32_t)(directories.size() + files.size()));
    append_le32(out, (uint32_t)entries_in[std::u16string()]);
    auto entry = [&](const std::u16string& name, uint64_t size, const unsigned char* digest, uint32_t kind) {
        append_le64(out, size);
        for (int i = 0; i < 32; ++i)
            out.push_back(digest ? digest[i] : 0);
        append_le32(out, kind);
        append_le32(out, (uint32_t)name.size());
        put_text(out, name);
        // Lets the next entry begin at a multiple of 8 from the start of the list.
        align(out, 8);
    };
    // For a directory the size field carries its number of direct entries, and the digest is 32
    // zero bytes.
    for (const std::u16string& d : directories)
        entry(d, entries_in[d], nullptr, CACHE_ENTRY_DIRECTORY);
    for (const cache_file& f : files)
        entry(f.name, f.size, f.digest.data(), CACHE_ENTRY_FILE);
    // Has to come last, over the finished counts and entries. The identity lies before the hashed
    // range and so is not part of its own hash; the order of the files is, so reordering them
    // changes it.
    sha256_digest(out.data() + CACHE_LIST_HASHED_OFFSET, out.size() - CACHE_LIST_HASHED_OFFSET,
                  out.data() + CACHE_LIST_IDENTITY_OFFSET);
    return out;
}

namespace {

// Takes the first four runs of digits and treats anything else as a separator: "v1.2-beta3" yields
// 1, 2, 3. Numbers not found are left untouched, so callers pass an array of zeros.
void fixed_numbers(const std::u16string& version, uint32_t numbers[4])
{
    int found = 0;
    for (size_t i = 0; i < version.size() && found < 4;) {
        if (version[i] >= u'0' && version[i] <= u'9') {
            uint32_t n = 0;
            while (i < version.size() && version[i] >= u'0' && version[i] <= u'9') {
                // Capped at every digit, so a long run cannot overflow and the result fits 16
                // bits: 70000 becomes 65535.
                n = std::min<uint32_t>(n * 10 + (version[i] - u'0'), 0xFFFF);
                ++i;
            }
            numbers[found++] = n;
        } else {
            ++i;
        }
    }
}

}  // namespace

std::string version_numbers_of(const std::u16string& version)
{
    uint32_t n[4] = {0, 0, 0, 0};
    fixed_numbers(version, n);
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." + std::to_string(n[3]);
}

std::vector<unsigned char> version_resource(const std::u16string& company, const std::u16string& product,
                                            const std::u16string& version, const std::u16string& output_name)
{
    uint32_t numbers[4] = {0, 0, 0, 0};
    fixed_numbers(version, numbers);
    std::vector<unsigned char> fixed;
    append_le32(fixed, 0xFEEF04BD);  // signature
    append_le32(fixed, 0x00010000);  // structure version
    for (int twice = 0; twice < 2; ++twice) {  // file version, product version
        append_le32(fixed, numbers[0] << 16 | numbers[1]);
        append_le32(fixed, numbers[2] << 16 | numbers[3]);
    }
    append_le32(fixed, 0x3F);     // flags mask
    append_le32(fixed, 0);        // flags
    append_le32(fixed, 0x40004);  // VOS_NT_WINDOWS32
    append_le32(fixed, 1);        // VFT_APP
    append_le32(fixed, 0);        // subtype
    append_le32(fixed, 0);        // date, none
    append_le32(fixed, 0);

    std::vector<unsigned char> table = version_node(
        u"040904b0", {}, 0, true,
        {version_string(u"CompanyName", company), version_string(u"FileDescription", product),
         version_string(u"FileVersion", version), version_string(u"InternalName", output_name),
         version_string(u"OriginalFilename", output_name + u".exe"), version_string(u"ProductName", product),
         version_string(u"ProductVersion", version)});
    std::vector<unsigned char> translation;
    // Language and code page must match the string table's key: "0409" is this language, "04b0" is
    // 1200 in hexadecimal.
    append_le16(translation, 0x409);
    append_le16(translation, 1200);
    std::vector<unsigned char> var_info =
        version_node(u"VarFileInfo", {}, 0, true, {version_node(u"Translation", translation, 4, false, {})});
    return version_node(u"VS_VERSION_INFO", fixed, (uint32_t)fixed.size(), false,
                        {version_node(u"StringFileInfo", {}, 0, true, {table}), var_info});
}

bool version_numbers(const unsigned char* data, size_t size, std::string& numbers)
{
    // Length, value length, type, then the key "VS_VERSION_INFO" and its
    // zero (32 bytes): the fixed part starts at the next 4-byte boundary.
    const size_t fixed_at = 40, fixed_size = 52;
    // The size test comes first, so the loads after it stay inside the data. The header and key
    // take 6 + 32 = 38 bytes, which rounds up to 40.
    if (size < fixed_at + fixed_size || load_le16(data + 2) < fixed_size || load_le32(data + fixed_at) != 0xFEEF04BD)
        return false;
    // These are the file version's two fields; the product version after them is not read.
    uint32_t high = load_le32(data + fixed_at + 8), low = load_le32(data + fixed_at + 12);
    numbers = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
              "." + std::to_string(low & 0xFFFF);
    return true;
}

// Replaces the first marker only; a template without one passes through unchanged. No closing zero
// is added.
std::vector<unsigned char> manifest_resource(const std::string& manifest_template, const std::string& level)
{
    std::string text = manifest_template;
    const std::string marker = "@ONEFILE_EXECUTION_LEVEL@";
    size_t at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), level);
    return std::vector<unsigned char>(text.begin(), text.end());
}

namespace {

bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attributes of the start tag whose name ends at `at`, up to its '>'
// (quoted values may hold one); `at` is left after it. False when the tag
// does not end.
bool read_attributes(const std::string& text, size_t& at, std::vector<std::pair<std::string, std::string>>& out)
{
    for (;;) {
        while (at < text.size() && is_xml_space(text[at]))
            ++at;
        if (at >= text.size())
            return false;
        if (text[at] == '>' || text.compare(at, 2, "/>") == 0) {
            // The '>' is at this position or the next, so the search cannot fail.
            at = text.find('>', at) + 1;
            return true;
        }
        size_t name = at;
        while (at < text.size() && !is_xml_space(text[at]) && text[at] != '=' && text[at] != '>' && text[at] != '/')
            ++at;
        std::string attribute = text.substr(name, at - name);
        while (at < text.size() && is_xml_space(text[at]))
            ++at;
        // An attribute without a value is dropped. The '/' must be stepped over, since the name
        // loop stops at it without moving and the outer loop would never advance.
        if (at >= text.size() || text[at] != '=') {
            if (at < text.size() && text[at] == '/' && text.compare(at, 2, "/>") != 0)
                ++at;  // a stray '/': not well-formed, read on
            continue;
        }
        ++at;
        while (at < text.size() && is_xml_space(text[at]))
            ++at;
        // An unquoted value is not recorded; the next round reads it as if it were a name.
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            continue;
        // Only the same kind of quote closes the value, which is kept as written, with entities
        // not decoded.
        size_t close = text.find(text[at], at + 1);
        if (close == std::string::npos)
            return false;
        out.push_back({attribute, text.substr(at + 1, close - at - 1)});
        at = close + 1;
    }
}

}  // namespace

// Returns the level of the first requestedExecutionLevel element, or an empty string if there is
// none, it has no level, or markup before it does not end.
std::string requested_execution_level(const unsigned char* data, size_t size)
{
    std::string text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        for (size_t i = 2; i + 1 < size; i += 2)  // the attribute is ASCII: other units are kept as '?'
            text += data[i + 1] == 0 && data[i] < 0x80 ? (char)data[i] : '?';
    } else {
        text.assign((const char*)data, size);
    }
    // Read as XML is: comments, CDATA sections, processing instructions and
    // declarations hold no elements (Visual Studio's stock manifest lists
    // all three levels in a comment above the element it uses).
    const std::pair<const char*, const char*> skipped[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}, {"</", ">"}};
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        bool skip = false;
        // The first match wins, so the longer openings must stand before "<!"; otherwise a comment
        // would end at the first '>' inside it.
        for (const auto& markup : skipped) {
            if (text.compare(at, strlen(markup.first), markup.first) != 0)
                continue;
            size_t end = text.find(markup.second, at + strlen(markup.first));
            if (end == std::string::npos)
                return "";
            at = end + strlen(markup.second);
            skip = true;
            break;
        }
        if (skip)
            continue;
        size_t name = ++at;
        while (at < text.size() && !is_xml_space(text[at]) && text[at] != '>' && text[at] != '/')
            ++at;
        std::string element = text.substr(name, at - name);
        size_t colon = element.find(':');  // a namespace prefix: "ms:requestedExecutionLevel"
        std::vector<std::pair<std::string, std::string>> attributes;
        // Attributes are read for every element, wanted or not, so that a '<' or '>' in a quoted
        // value is not taken for markup.
        if (!read_attributes(text, at, attributes))
            return "";
        if (element.substr(colon == std::string::npos ? 0 : colon + 1) != "requestedExecutionLevel")
            continue;
        for (const auto& attribute : attributes)
            if (attribute.first == "level")
                return attribute.second;
        return "";
    }
    return "";
}

// Splits an icon file into one resource per image plus a group that lists them. On failure `items`
// may already hold earlier images, so the caller must not use it then.
bool icon_resources(const std::vector<unsigned char>& ico, std::vector<resource_item>& items, std::string& problem)
{
    if (ico.size() < 6 || load_le16(ico, 0) != 0 || load_le16(ico, 2) != 1 || load_le16(ico, 4) == 0) {
        problem = "not an icon file (no ICONDIR header with type 1 and at least one image)";
        return false;
    }
    size_t count = load_le16(ico, 4);
    if (ico.size() < 6 + 16 * count) {
        problem = "icon file ends inside its directory";
        return false;
    }
    std::vector<unsigned char> group;
    append_le16(group, 0);
    append_le16(group, 1);
    append_le16(group, (uint32_t)count);
    for (size_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * i;
        uint32_t size = load_le32(ico, e + 8), offset = load_le32(ico, e + 12);
        // The offset is tested before the subtraction, which therefore cannot wrap. In a file of
        // 100 bytes, offset 90 with size 20 is refused, as only 10 remain.
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
            problem = "icon image " + std::to_string(i + 1) + " lies outside the file";
            return false;
        }
        resource_item image{rt_icon, (uint16_t)(i + 1),
                            std::vector<unsigned char>(ico.begin() + offset, ico.begin() + offset + size)};
        items.push_back(image);
        // width, height, colours, reserved, planes, bit count, size, id
        group.insert(group.end(), ico.begin() + e, ico.begin() + e + 8);
        append_le32(group, size);
        // The file's entry ends in a 32-bit offset; the group's has this 16-bit id instead, which
        // must equal the id given to the image above, making 14 bytes rather than 16.
        append_le16(group, (uint32_t)(i + 1));
    }
    items.push_back({rt_group_icon, 1, group});
    return true;
}
