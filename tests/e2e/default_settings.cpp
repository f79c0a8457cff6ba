// The texts of launchers that the end-to-end tests link themselves.
#include "launcher/build_settings.h"

const wchar_t build_target_template[] = L"{TEMP}\\onefile_{PID}_{TIME}";
const wchar_t build_company_name[] = L"Test Company";
const wchar_t build_product_name[] = L"Test Product";
const wchar_t build_version_text[] = L"9.8.7";
const bool build_program_module = false;
const bool build_keep_children = false;
