// The splash image of a launcher packed with --splash: RT_RCDATA number
// SPLASH_IMAGE_RESOURCE_ID, written by tools/onefile (which decodes the PNG
// or BMP given; the launcher has no image decoder) and drawn by the
// progress window as it is.
//
// Layout: a packed 32-bit device-independent bitmap, as a .bmp file holds it
// after its file header, little-endian:
//   offset 0   uint32  40 (the size of this header)
//          4   int32   width, 1..SPLASH_IMAGE_SIDE_LIMIT
//          8   int32   height, 1..SPLASH_IMAGE_SIDE_LIMIT (positive: the
//                      bottom row first)
//         12   uint16  planes, 1
//         14   uint16  bits per pixel, 32
//         16   uint32  compression, 0 (plain BGRA)
//         20   uint32  image size, width * height * 4
//         24   16 bytes zeros (resolution and palette fields)
//         40   the pixels, 4 bytes each: blue, green, red, alpha, the colours
//              already multiplied by alpha (as the system's alpha blend
//              takes them)
// The resource ends after the last pixel.
//
// parse_splash_image: pure; true with *view filled (pixels point into data)
// when data holds exactly that layout.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define SPLASH_IMAGE_RESOURCE_ID 31
#define SPLASH_IMAGE_HEADER_SIZE 40
// 2048 by 2048 is 16 MiB of pixels in the launcher: a splash needs far less.
#define SPLASH_IMAGE_SIDE_LIMIT 2048

struct splash_image_view {
    uint32_t width, height;
    const unsigned char *header;  // the header and the pixels, as the system's DIB calls take them
};

bool parse_splash_image(const unsigned char *data, size_t size, splash_image_view *view);
