// Settings fixed when a launcher is built. Each launcher links one generated
// definition of them (cmake/launcher_settings.cpp.in); tests link their own.
#pragma once

extern const wchar_t build_target_template[];  // target directory template
extern const wchar_t build_company_name[];     // {COMPANY}
extern const wchar_t build_product_name[];     // {PRODUCT}
extern const wchar_t build_version_text[];     // {VERSION}
// The application module is an ordinary program (.exe) that the parent
// starts itself, instead of a DLL entered by a second run of the launcher.
extern const bool build_program_module;
// The application and what it starts may outlive the launcher (no job).
extern const bool build_keep_children;
