// The launcher's own resources, found in its mapped image
// (GetModuleHandleW(NULL)) by the same lookup that onefile uses on the
// file (image_resources.h), so that both agree on which bytes are the
// payload and the settings.
//
// find_own_resource gives the lookup's result for RT_RCDATA `id` and, when
// found, the data's address and size inside the image.
#pragma once
#include "launcher/image_resources.h"

image_resource_result find_own_resource(unsigned id, const unsigned char **data, uint32_t *size);
