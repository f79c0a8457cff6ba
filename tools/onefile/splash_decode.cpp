// The splash image's decoding; see splash_decode.h.
#include "splash_decode.h"

#include "little_endian.h"

#include "formats/splash_image.h"

// The decoder's implementation is compiled here, for the two formats
// only; files of any other format are refused as unreadable.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include "stb_image.h"
#pragma GCC diagnostic pop

// Turns the bytes of an image file into a bitmap header followed by rows of blue, green, red and
// alpha bytes. The file's own header is read first, so the size limit is applied before the pixels
// take memory. The decoded buffer belongs to this function and is released once its rows are
// copied. `out` keeps its old content on failure, since it is cleared only after the decoding has
// succeeded.
bool splash_resource(const std::vector<unsigned char>& file, std::vector<unsigned char>& out, std::string& problem)
{
    // The decoder takes the length as an int, so a larger size would not survive the casts below.
    if (file.size() > 0x7FFFFFFF) {
        problem = "not a PNG or BMP image that can be read";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(file.data(), (int)file.size(), &width, &height, &channels)) {
        problem = "not a PNG or BMP image that can be read";
        return false;
    }
    if (width > SPLASH_IMAGE_SIDE_LIMIT || height > SPLASH_IMAGE_SIDE_LIMIT) {
        problem = "the image is " + std::to_string(width) + " by " + std::to_string(height) +
                  " pixels; a splash image has at most " + std::to_string(SPLASH_IMAGE_SIDE_LIMIT) + " on each side";
        return false;
    }
    // The 4 asks for RGBA whatever the file holds; an image without transparency comes back with
    // alpha 255. `channels` still receives the file's own count.
    unsigned char* rgba = stbi_load_from_memory(file.data(), (int)file.size(), &width, &height, &channels, 4);
    if (rgba == nullptr) {
        problem = std::string("cannot decode the image: ") + stbi_failure_reason();
        return false;
    }
    out.clear();
    append_le32(out, SPLASH_IMAGE_HEADER_SIZE);
    append_le32(out, (uint32_t)width);
    append_le32(out, (uint32_t)height);
    append_le16(out, 1);   // planes
    append_le16(out, 32);  // bits per pixel
    append_le32(out, 0);   // no compression
    append_le32(out, (uint32_t)width * (uint32_t)height * 4);
    // Zero-fills what the fields above leave of the header, so that the pixels start exactly at
    // SPLASH_IMAGE_HEADER_SIZE.
    out.resize(SPLASH_IMAGE_HEADER_SIZE, 0);
    // The decoder delivers the top row first, so the rows are walked backwards to store the bottom
    // one first.
    for (int row = height - 1; row >= 0; --row) {
        const unsigned char* pixel = rgba + (size_t)row * width * 4;
        for (int x = 0; x < width; ++x, pixel += 4) {
            // Adding 127 before the division rounds to nearest: colour 3 at alpha 128 is 384 /
            // 255, about 1.5, and (384 + 127) / 255 gives 2, where plain division would give 1.
            unsigned alpha = pixel[3];
            // Rounded, as the system's blend expects colours at most alpha.
            out.push_back((unsigned char)((pixel[2] * alpha + 127) / 255));
            out.push_back((unsigned char)((pixel[1] * alpha + 127) / 255));
            out.push_back((unsigned char)((pixel[0] * alpha + 127) / 255));
            out.push_back((unsigned char)alpha);
        }
    }
    stbi_image_free(rgba);
    return true;
}
