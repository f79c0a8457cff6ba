// The launcher's settings resource; see build_settings.h.
#include "launcher/build_settings.h"
#include "launcher/messages.h"
#include "launcher/report.h"

#include <windows.h>

const wchar_t *build_target_template = L"";
const wchar_t *build_company_name = L"";
const wchar_t *build_product_name = L"";
const wchar_t *build_version_text = L"";
bool build_program_module = false;
bool build_keep_children = false;
bool build_cache = false;
const wchar_t *build_command_words[BUILD_SETTINGS_WORD_LIMIT];
size_t build_command_word_count = 0;

void load_build_settings(void)
{
    static build_settings_view view;
    HRSRC resource = FindResourceA(NULL, MAKEINTRESOURCEA(BUILD_SETTINGS_RESOURCE_ID), (LPCSTR)RT_RCDATA);
    const unsigned char *data =
        resource != NULL ? (const unsigned char *)LockResource(LoadResource(NULL, resource)) : NULL;
    if (data == NULL || !parse_build_settings(data, SizeofResource(NULL, resource), &view)) {
        fatal_error(MESSAGE_NO_SETTINGS);
    }
    build_target_template = view.texts[0];
    build_company_name = view.texts[1];
    build_product_name = view.texts[2];
    build_version_text = view.texts[3];
    build_program_module = (view.flags & BUILD_SETTINGS_FLAG_PROGRAM_MODULE) != 0;
    build_keep_children = (view.flags & BUILD_SETTINGS_FLAG_KEEP_CHILDREN) != 0;
    build_cache = (view.flags & BUILD_SETTINGS_FLAG_CACHE) != 0;
    for (size_t i = 0; i < view.word_count; ++i) {
        build_command_words[i] = (const wchar_t *)view.words[i];
    }
    build_command_word_count = view.word_count;
}
