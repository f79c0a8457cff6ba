// Settings fixed when a launcher is packed, read from the launcher's own
// settings resource (RT_RCDATA number 28) by load_build_settings, first of
// all, before anything reads them; one launcher executable serves every
// application. The layout, its check and what a launcher refuses are
// formats/build_settings_layout.h's, which onefile (the writer) shares.
// Written only by load_build_settings, read-only after it.
#pragma once
#include "formats/build_settings_layout.h"

#include <stddef.h>

extern const wchar_t *build_target_template;  // target directory template
extern const wchar_t *build_company_name;     // {COMPANY}
extern const wchar_t *build_product_name;     // {PRODUCT}
extern const wchar_t *build_version_text;     // {VERSION}
// The application module is an ordinary program (.exe) that the parent
// starts itself, instead of a DLL entered by a second run of the launcher.
extern bool build_program_module;
// The application and what it starts may outlive the launcher (no job).
extern bool build_keep_children;
// The application runs from the extract-once cache: the template names the
// application's cache folder (see cache/cache_launch.h).
extern bool build_cache;
// A windows-subsystem launcher still unpacking (or checking its cache)
// after build_progress_delay_ms shows a small window until the application
// shows its own, ends, or build_progress_timeout_s after its start
// (progress/progress_window.h); build_splash_no_bar: a splash image alone.
extern bool build_progress;
extern bool build_splash_no_bar;
extern unsigned build_progress_delay_ms;
extern unsigned build_progress_timeout_s;
// The packed command's words (none: the program alone, with the user's
// arguments); the first names the program as "{APP}\<module name>".
extern const wchar_t *build_command_words[BUILD_SETTINGS_WORD_LIMIT];
extern size_t build_command_word_count;

// Finds and parses the own resource and fills the settings above.
void load_build_settings(void);
