// The settings resource: the launcher's parser (launcher/build_settings.h)
// against onefile's writer (settings_resource).
//   1. The parser accepts only what the writer produces: an accepted input
//      is, byte for byte, what the writer makes of the texts and flags read.
//   2. What the writer makes of any texts (no zero unit, within the limit,
//      a template) the parser accepts, with the same texts and flags.
//   3. The parser never accepts data at an odd address (the texts are used
//      in place as 16-bit units).
#include "launcher/build_settings.h"
#include "resources.h"
#include "harness_support.h"

#include <string.h>
#include <vector>

// The view's texts point into the data; their units read as the launcher
// reads them, 16 bits each, whatever wchar_t is here.
static std::u16string text_at(const wchar_t *text)
{
    const unsigned char *bytes = (const unsigned char *)text;
    std::u16string units;
    for (size_t i = 0; bytes[2 * i] != 0 || bytes[2 * i + 1] != 0; ++i) {
        units += (char16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return units;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // 1. An exactly sized copy (a read past it is a finding), at an even
    // address as the resource is.
    unsigned char *copy = (unsigned char *)malloc(size > 0 ? size : 1);
    memcpy(copy, data, size);
    build_settings_view view;
    if (parse_build_settings(copy, size, &view)) {
        settings_texts s;
        s.path_template = text_at(view.texts[0]);
        s.company = text_at(view.texts[1]);
        s.product = text_at(view.texts[2]);
        s.version = text_at(view.texts[3]);
        s.program_module = (view.flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) != 0;
        s.keep_children = (view.flags & BUILD_SETTINGS_FLAG_KEEP_CHILDREN) != 0;
        std::vector<unsigned char> written = settings_resource(s);
        require(written.size() == size && memcmp(written.data(), data, size) == 0,
                "an accepted resource is what the writer makes of it");
    }
    free(copy);
    // 3.
    unsigned char *shifted = (unsigned char *)malloc(size + 1);
    memcpy(shifted + 1, data, size);
    require(!parse_build_settings(shifted + 1, size, &view), "refused at an odd address");
    free(shifted);

    // 2. Texts from the input: its units, split at zero units, the first
    // two bits of the first byte as the flags.
    std::u16string units = units_of(data, size);
    settings_texts s;
    std::u16string *texts[4] = {&s.path_template, &s.company, &s.product, &s.version};
    int at = 0;
    for (char16_t unit : units) {
        if (unit == 0) {
            if (++at == 4) {
                break;
            }
        } else if (texts[at]->size() < BUILD_SETTINGS_TEXT_LIMIT) {
            *texts[at] += unit;
        }
    }
    if (s.path_template.empty()) {
        s.path_template = u"{TEMP}\\x";
    }
    s.program_module = size > 0 && (data[0] & 1) != 0;
    s.keep_children = size > 0 && (data[0] & 2) != 0;
    std::vector<unsigned char> written = settings_resource(s);
    unsigned char *exact = (unsigned char *)malloc(written.size());
    memcpy(exact, written.data(), written.size());
    require(parse_build_settings(exact, written.size(), &view), "the parser accepts what the writer makes");
    require(text_at(view.texts[0]) == s.path_template && text_at(view.texts[1]) == s.company &&
                text_at(view.texts[2]) == s.product && text_at(view.texts[3]) == s.version,
            "the texts read back");
    require(((view.flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) != 0) == s.program_module &&
                ((view.flags & BUILD_SETTINGS_FLAG_KEEP_CHILDREN) != 0) == s.keep_children,
            "the flags read back");
    free(exact);
    return 0;
}
