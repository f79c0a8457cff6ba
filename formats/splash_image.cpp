// The splash image's layout check; see splash_image.h. No system calls:
// onefile checks what it writes and what it verifies with it.
#include "formats/splash_image.h"

static uint32_t load_u32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool parse_splash_image(const unsigned char *data, size_t size, splash_image_view *view)
{
    if (data == NULL || size < SPLASH_IMAGE_HEADER_SIZE || load_u32(data) != SPLASH_IMAGE_HEADER_SIZE) {
        return false;
    }
    uint32_t width = load_u32(data + 4), height = load_u32(data + 8);
    if (width == 0 || width > SPLASH_IMAGE_SIDE_LIMIT || height == 0 || height > SPLASH_IMAGE_SIDE_LIMIT ||
        load_u32(data + 12) != (1u | 32u << 16) || load_u32(data + 16) != 0 ||
        load_u32(data + 20) != width * height * 4 || size != SPLASH_IMAGE_HEADER_SIZE + (size_t)width * height * 4) {
        return false;
    }
    for (int at = 24; at < SPLASH_IMAGE_HEADER_SIZE; ++at) {
        if (data[at] != 0) {
            return false;
        }
    }
    view->width = width;
    view->height = height;
    view->header = data;
    return true;
}
