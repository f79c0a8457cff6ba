// The launcher's settings resource; see build_settings.h.
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"
#include "launcher/own_resources.h"

#include <windows.h>

const wchar_t *build_target_template = L"";
const wchar_t *build_company_name = L"";
const wchar_t *build_product_name = L"";
const wchar_t *build_version_text = L"";
bool build_program_module = false;
bool build_keep_children = false;
bool build_cache = false;
bool build_progress = false;
bool build_splash_no_bar = false;
unsigned build_progress_delay_ms = 0;
unsigned build_progress_timeout_s = 0;
const wchar_t *build_command_words[BUILD_SETTINGS_WORD_LIMIT];
size_t build_command_word_count = 0;

void load_build_settings(void)
{
    static build_settings_view view;
    const unsigned char *data = NULL, *other = NULL;
    uint32_t size = 0, other_size = 0;
    // A payload or cache list that exists twice (two languages, or a twin
    // among named entries) could be read otherwise by another reader than
    // this one: such an image is refused before it does anything.
    if (find_own_resource(BUILD_SETTINGS_RESOURCE_ID, &data, &size) != IMAGE_RESOURCE_FOUND ||
        !parse_build_settings(data, size, &view)) {
        fatal_error(MESSAGE_NO_SETTINGS);
    }
    static const unsigned others[] = {27, 29};  // the payload, the cache list
    for (unsigned id : others) {
        image_resource_result r = find_own_resource(id, &other, &other_size);
        if (r != IMAGE_RESOURCE_FOUND && r != IMAGE_RESOURCE_ABSENT) {
            fatal_error(MESSAGE_NO_SETTINGS);
        }
    }
    build_target_template = view.texts[0];
    build_company_name = view.texts[1];
    build_product_name = view.texts[2];
    build_version_text = view.texts[3];
    build_program_module = (view.flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) != 0;
    build_keep_children = (view.flags & BUILD_SETTINGS_FLAG_KEEP_CHILDREN) != 0;
    build_cache = (view.flags & BUILD_SETTINGS_FLAG_CACHE) != 0;
    build_progress = (view.flags & BUILD_SETTINGS_FLAG_PROGRESS) != 0;
    build_splash_no_bar = (view.flags & BUILD_SETTINGS_FLAG_SPLASH_NO_BAR) != 0;
    build_progress_delay_ms = view.progress_delay_ms;
    build_progress_timeout_s = view.progress_timeout_s;
    for (size_t i = 0; i < view.word_count; ++i) {
        build_command_words[i] = (const wchar_t *)view.words[i];
    }
    build_command_word_count = view.word_count;
}
