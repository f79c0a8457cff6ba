// A launcher's settings as onefile shows them; see launcher_settings.h.
#include "launcher_settings.h"

#include "command_words.h"
#include "little_endian.h"
#include "messages.h"
#include "payload_shape.h"
#include "resources.h"
#include "formats/image_resources.h"

#include <cstdio>

namespace {

// The units of a zero-terminated UTF-16LE text in the resource: wchar_t is
// wider on Linux, so they are read as bytes.
std::u16string units_at(const unsigned char* text)
{
    std::u16string out;
    for (const unsigned char* u = text; u[0] != 0 || u[1] != 0; u += 2)
        out += (char16_t)(u[0] | u[1] << 8);
    return out;
}

// One line or member: a text, a number, yes/no, or the command's words.
struct setting {
    const char* key;
    enum { text, number, flag, words } kind;
    std::u16string value;
    uint64_t count = 0;
    const std::vector<std::u16string>* list = nullptr;
    bool none = false;  // a number that does not apply: "none", null in JSON
};

std::u16string ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::vector<setting> settings_in_order(const launcher_settings& s)
{
    std::vector<setting> out;
    auto text = [&](const char* key, const std::u16string& value) { out.push_back({key, setting::text, value}); };
    auto number = [&](const char* key, uint64_t value) { out.push_back({key, setting::number, {}, value}); };
    auto flag = [&](const char* key, bool value) { out.push_back({key, setting::flag, {}, value ? 1u : 0u}); };
    text("form", ascii(s.form));
    text("module", s.module);
    if (s.form == "command")
        out.push_back({"command", setting::words, {}, 0, &s.command});
    text("template", s.path_template);
    text("unpack", s.cache ? u"cache" : u"per-run");
    text("subsystem", ascii(s.subsystem));
    text("execution_level", ascii(s.execution_level));
    flag("icon", s.icon);
    text("company", s.company);
    text("product", s.product);
    text("version", s.version);
    text("file_version", ascii(s.file_version));
    flag("keep_children", s.keep_children);
    flag("sbom", s.sbom);
    flag("progress", s.progress);
    // Without the window there is no delay or timeout; the keys stay, so
    // that every launcher has the same ones.
    for (auto [key, value] : {std::pair<const char*, unsigned>{"progress_delay_ms", s.progress_delay_ms},
                              {"progress_timeout_s", s.progress_timeout_s}}) {
        number(key, value);
        out.back().none = !s.progress;
    }
    text("splash", ascii(s.splash.empty() ? "none" : s.splash + (s.splash_no_bar ? " without bar" : "")));
    if (s.payload_known) {
        text("payload", ascii(s.payload));
        number("frames", s.frames);
        number("payload_bytes", s.payload_bytes);
        number("window_log", s.window_bytes ? (uint64_t)window_log_of(s.window_bytes) : 0);
        number("window_bytes", s.window_bytes);
        flag("checksum", s.checksum);
    }
    number("files", s.files);
    number("bytes", s.bytes);
    return out;
}

std::string json_string(const std::u16string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) {
            out += utf8_from_utf16(text.substr(i, 2));
            ++i;
        } else if (u == u'"' || u == u'\\') {
            out += '\\';
            out += (char)u;
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0xD800 && u <= 0xDFFF)) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", (unsigned)u);
            out += escape;
        } else {
            out += utf8_from_utf16(std::u16string(1, u));
        }
    }
    return out + "\"";
}

}  // namespace

std::string read_settings_resource(const unsigned char* image, uint64_t size, launcher_settings& s)
{
    image_resource found;
    // A twin was refused when the file was opened.
    image_resource_result r = find_image_resource(image, size, false, rt_rcdata, settings_resource_id, &found);
    if (r != IMAGE_RESOURCE_FOUND)
        return r == IMAGE_RESOURCE_ABSENT ? "holds no settings resource (28)" : "damaged resources (resource 28)";
    const unsigned char* data = image + found.offset;
    std::vector<unsigned char> aligned;
    if (found.offset % 2 != 0) {
        aligned.assign(data, data + found.size);
        data = aligned.data();
    }
    static build_settings_view view;
    if (!parse_build_settings(data, found.size, &view))
        return "damaged settings resource";
    s.flags = view.flags;
    s.path_template = units_at((const unsigned char*)view.texts[0]);
    s.company = units_at((const unsigned char*)view.texts[1]);
    s.product = units_at((const unsigned char*)view.texts[2]);
    s.version = units_at((const unsigned char*)view.texts[3]);
    s.command.clear();
    for (size_t w = 0; w < view.word_count; ++w)
        s.command.push_back(units_at(view.words[w]));
    s.cache = (view.flags & BUILD_SETTINGS_FLAG_CACHE) != 0;
    s.keep_children = (view.flags & BUILD_SETTINGS_FLAG_KEEP_CHILDREN) != 0;
    s.progress = (view.flags & BUILD_SETTINGS_FLAG_PROGRESS) != 0;
    s.splash_no_bar = (view.flags & BUILD_SETTINGS_FLAG_SPLASH_NO_BAR) != 0;
    s.progress_delay_ms = view.progress_delay_ms;
    s.progress_timeout_s = view.progress_timeout_s;
    s.form = !s.command.empty() ? "command" : (view.flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) ? "program" : "dll";
    return "";
}

std::string read_launcher_resources(const unsigned char* image, uint64_t size, const pe_layout& layout,
                                    launcher_settings& s)
{
    s.subsystem = layout.subsystem == subsystem_windows_cui   ? "console"
                  : layout.subsystem == subsystem_windows_gui ? "windows"
                                                              : "subsystem " + std::to_string(layout.subsystem);
    // Without a manifest, or one that asks for none, the system runs the
    // launcher as invoked; without version information there are no
    // numbers to show. Neither stops a launcher, so neither is refused here.
    image_resource found;
    image_resource_result r = find_image_resource(image, size, false, rt_manifest, 1, &found);
    s.execution_level = r == IMAGE_RESOURCE_FOUND ? requested_execution_level(image + found.offset, found.size) : "";
    if (s.execution_level.empty())
        s.execution_level = "asInvoker";
    image_resource_result icon = find_image_resource(image, size, false, rt_group_icon, 1, &found);
    s.icon = icon == IMAGE_RESOURCE_FOUND;
    s.file_version.clear();
    image_resource_result version = find_image_resource(image, size, false, rt_version, 1, &found);
    if (version == IMAGE_RESOURCE_FOUND)
        version_numbers(image + found.offset, found.size, s.file_version);
    for (image_resource_result each : {r, icon, version})
        if (each == IMAGE_RESOURCE_AMBIGUOUS || each == IMAGE_RESOURCE_DAMAGED)
            return "damaged resources (the manifest, icon or version information)";
    // The splash image as the launcher reads it (in place, at an even address).
    s.splash.clear();
    image_resource_result splash = find_image_resource(image, size, false, rt_rcdata, splash_resource_id, &found);
    if (splash == IMAGE_RESOURCE_FOUND) {
        std::vector<unsigned char> aligned(image + found.offset, image + found.offset + found.size);
        splash_image_view view;
        if (!parse_splash_image(aligned.data(), aligned.size(), &view))
            return "damaged splash image (resource 31)";
        s.splash = std::to_string(view.width) + "x" + std::to_string(view.height);
    } else if (splash != IMAGE_RESOURCE_ABSENT) {
        return "damaged resources (the splash image)";
    }
    return "";
}

std::string settings_text(const launcher_settings& s)
{
    std::string out;
    for (const setting& item : settings_in_order(s)) {
        out += std::string(item.key) + ": ";
        switch (item.kind) {
        case setting::text:
            out += shown_text(item.value);
            break;
        case setting::number:
            out += item.none ? "none" : std::to_string(item.count);
            break;
        case setting::flag:
            out += item.count ? "yes" : "no";
            break;
        case setting::words:
            out += shown_text(shown_command(*item.list));
            break;
        }
        out += "\n";
    }
    return out;
}

std::string settings_json(const launcher_settings& s)
{
    std::string out = "{";
    bool first = true;
    for (const setting& item : settings_in_order(s)) {
        out += std::string(first ? "\n  " : ",\n  ") + "\"" + item.key + "\": ";
        first = false;
        switch (item.kind) {
        case setting::text:
            out += json_string(item.value);
            break;
        case setting::number:
            out += item.none ? "null" : std::to_string(item.count);
            break;
        case setting::flag:
            out += item.count ? "true" : "false";
            break;
        case setting::words: {
            out += "[";
            for (size_t w = 0; w < item.list->size(); ++w)
                out += (w ? ", " : "") + json_string((*item.list)[w]);
            out += "]";
            break;
        }
        }
    }
    return out + "\n}\n";
}
