// Resource lookup in a 64-bit PE image given as bytes: the file as stored
// (sections at their raw offsets) or the image as the loader mapped it
// (sections at their RVAs, image_size = SizeOfImage). Pure: no system
// calls, nothing allocated; every offset and size is checked against
// image_size before anything is read, so a caller may pass a mapped file
// of any length.
//
// The lookup follows the loader, so that a tool reading a launcher finds
// what the launcher itself runs:
// - a type and a name are integer ids, matched only among a directory's id
//   entries (which follow its named entries), never against a named entry;
// - those id entries must ascend strictly (the loader searches them by
//   halving; in any other order it could find another entry or none);
// - the resource must exist under exactly one language: with more, the
//   loader picks by the user's preference, and what a tool shows could
//   differ from what runs;
// - a type directory that holds named entries is refused as well: the
//   names are the way to slip a second resource of an id past a reader
//   that walks every entry.
// find_image_resource gives IMAGE_RESOURCE_FOUND with the data's offset
// into image and its size (both inside image_size), IMAGE_RESOURCE_ABSENT,
// IMAGE_RESOURCE_AMBIGUOUS (the two rules above) or IMAGE_RESOURCE_DAMAGED
// (headers or directories malformed, out of order or outside the bytes).
#pragma once
#include <stddef.h>
#include <stdint.h>

enum image_resource_result {
    IMAGE_RESOURCE_FOUND,
    IMAGE_RESOURCE_ABSENT,
    IMAGE_RESOURCE_AMBIGUOUS,
    IMAGE_RESOURCE_DAMAGED,
};

struct image_resource {
    uint64_t offset;
    uint32_t size;
};

image_resource_result find_image_resource(const unsigned char *image, uint64_t image_size, bool mapped,
                                          unsigned type, unsigned id, image_resource *found);
