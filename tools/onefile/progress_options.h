// pack's options of the progress window (progress/progress_window.h):
//   --progress              a windows launcher still starting after the delay
//                           shows a small window
//   --progress-delay MS     the delay, 0..BUILD_SETTINGS_DELAY_LIMIT (400)
//   --progress-timeout S    the window closes S seconds after the
//                           application started, 1..BUILD_SETTINGS_TIMEOUT_LIMIT (10)
//   --splash IMAGE          a PNG or BMP image instead of the icon and text
//                           (implies --progress)
//   --splash-no-bar         the image without the bar under it
// take_progress_option looks at args[i]: 1 when it is one of these (i moved
// past its value), 0 when it is not, -1 with `problem` set for a missing or
// bad value. progress_problem: what is wrong with the options together
// (empty when nothing): the delay, timeout or bar without --progress or
// --splash, or a console launcher (it has its console).
#pragma once

#include "platform.h"

#include <string>
#include <vector>

struct progress_options {
    bool on = false, no_bar = false, tuned = false;
    unsigned delay_ms = 400, timeout_s = 10;
    native_path splash;
};

int take_progress_option(const std::vector<native_path>& args, size_t& i, progress_options& p, std::string& problem);
std::string progress_problem(const progress_options& p, bool console);
