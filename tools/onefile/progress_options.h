// pack's options of the progress window (progress/progress_window.h), rows
// of the command table (command_table.cpp): --progress, --progress-delay MS
// (0..BUILD_SETTINGS_DELAY_LIMIT, default 400), --progress-timeout S
// (1..BUILD_SETTINGS_TIMEOUT_LIMIT, default 10), --splash IMAGE (implies
// --progress) and --splash-no-bar.
// read_progress_options takes what was given (a null value: not given) into
// p; a usage error's text, or empty: a bad number, or the delay, timeout or
// bar without a window or image. (A console launcher's refusal waits for
// the subsystem chosen: pack.cpp.)
#pragma once

#include "platform.h"

#include <string>

struct progress_options {
    bool on = false, no_bar = false;
    unsigned delay_ms = 400, timeout_s = 10;
    native_path splash;
};

std::string read_progress_options(bool progress, const native_path* delay, const native_path* timeout,
                                  const native_path* splash, bool no_bar, progress_options& p);
