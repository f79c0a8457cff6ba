// The splash image of `pack --splash`: a PNG or BMP file decoded with
// stb_image (Debian's libstb-dev) into the launcher's resource layout
// (formats/splash_image.h: a packed 32-bit bitmap, bottom row first,
// colours multiplied by alpha), so the launcher draws it with the system's
// own calls and carries no decoder. Pure.
//
// splash_resource(file, out, problem): the resource's bytes for the file's
// bytes, or false with `problem` set: no PNG or BMP that the decoder reads, or
// wider or higher than SPLASH_IMAGE_SIDE_LIMIT pixels (checked before the
// pixels are decoded).
#pragma once

#include <string>
#include <vector>

bool splash_resource(const std::vector<unsigned char>& file, std::vector<unsigned char>& out, std::string& problem);
