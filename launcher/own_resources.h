// The launcher's own resources, found in its mapped image
// (GetModuleHandleW(NULL)) by the same lookup that onefile uses on the
// file (image_resources.h), so that both agree on which bytes are the
// payload and the settings.
//
// find_own_resource gives the lookup's result for RT_RCDATA `id` and, when
// found, the data's address and size inside the image.
// own_version_string(key, out, capacity): the text named key of the
// launcher's own version information (RT_VERSION 1; version_info.h), false
// when there is none or it does not fit.
#pragma once
#include "formats/image_resources.h"

#include <stddef.h>

image_resource_result find_own_resource(unsigned id, const unsigned char **data, uint32_t *size);
bool own_version_string(const wchar_t *key, wchar_t *out, size_t capacity);
