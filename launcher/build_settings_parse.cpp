// The settings resource's layout check; see build_settings.h. No system
// calls: the packer's verify reads launchers with it too.
#include "launcher/build_settings.h"

#include <stdint.h>
#include <string.h>

static uint32_t load_u32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool parse_build_settings(const unsigned char *data, size_t size, build_settings_view *view)
{
    if (data == NULL || ((uintptr_t)data & 1) != 0 || size < BUILD_SETTINGS_HEADER_SIZE ||
        memcmp(data, BUILD_SETTINGS_MAGIC, BUILD_SETTINGS_MAGIC_SIZE) != 0 ||
        load_u32(data + 4) != BUILD_SETTINGS_VERSION) {
        return false;
    }
    unsigned flags = load_u32(data + 8);
    if ((flags & ~(BUILD_SETTINGS_FLAG_PROGRAM_MODULE | BUILD_SETTINGS_FLAG_KEEP_CHILDREN | BUILD_SETTINGS_FLAG_CACHE)) != 0) {
        return false;
    }
    size_t at = BUILD_SETTINGS_HEADER_SIZE;
    for (int i = 0; i < 4; ++i) {
        if (size - at < 4) {
            return false;
        }
        uint32_t count = load_u32(data + at);
        at += 4;
        if (count > BUILD_SETTINGS_TEXT_LIMIT || (i == 0 && count == 0) || (size - at) / 2 < (size_t)count + 1) {
            return false;
        }
        const unsigned char *text = data + at;
        for (uint32_t u = 0; u < count; ++u) {
            if (text[2 * u] == 0 && text[2 * u + 1] == 0) {
                return false;
            }
        }
        if (text[2 * count] != 0 || text[2 * count + 1] != 0) {
            return false;
        }
        view->texts[i] = (const wchar_t *)text;
        at += 2 * ((size_t)count + 1);
    }
    if (at != size) {
        return false;
    }
    view->flags = flags;
    return true;
}
