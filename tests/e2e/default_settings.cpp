// The texts that test programs calling the launcher's routines directly
// (unit tests, the fuzz runner) see: they never run the start-up that reads
// the settings resource.
#include "launcher/build_settings.h"

static bool preset = (build_target_template = L"{TEMP}\\onefile_{PID}_{TIME}",
                      build_company_name = L"Test Company", build_product_name = L"Test Product",
                      build_version_text = L"9.8.7", true);
