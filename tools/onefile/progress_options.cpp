// pack's progress options; see progress_options.h.
#include "progress_options.h"

#include "launcher/build_settings.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool whole_number(const native_path& text, unsigned long limit, unsigned& value)
{
    std::string narrow = utf8_from_native(text);
    if (narrow.empty() || narrow[0] < '0' || narrow[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long read = strtoull(narrow.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || read > limit)
        return false;
    value = (unsigned)read;
    return true;
}

}  // namespace

int take_progress_option(const std::vector<native_path>& args, size_t& i, progress_options& p, std::string& problem)
{
    std::string name = utf8_from_native(args[i]);
    bool has_value = i + 1 < args.size();
    if (name == "--progress") {
        p.on = true;
    } else if (name == "--splash-no-bar") {
        p.no_bar = p.tuned = true;
    } else if (name == "--splash") {
        if (!has_value) {
            problem = "--splash needs a PNG or BMP image";
            return -1;
        }
        p.splash = args[++i];
        p.on = true;
    } else if (name == "--progress-delay") {
        if (!has_value || !whole_number(args[i + 1], BUILD_SETTINGS_DELAY_LIMIT, p.delay_ms)) {
            problem = "--progress-delay needs milliseconds from 0 to " + std::to_string(BUILD_SETTINGS_DELAY_LIMIT);
            return -1;
        }
        ++i;
        p.tuned = true;
    } else if (name == "--progress-timeout") {
        if (!has_value || !whole_number(args[i + 1], BUILD_SETTINGS_TIMEOUT_LIMIT, p.timeout_s) || p.timeout_s == 0) {
            problem = "--progress-timeout needs seconds from 1 to " + std::to_string(BUILD_SETTINGS_TIMEOUT_LIMIT);
            return -1;
        }
        ++i;
        p.tuned = true;
    } else {
        return 0;
    }
    return 1;
}

std::string progress_problem(const progress_options& p, bool console)
{
    if (p.tuned && !p.on)
        return "--progress-delay, --progress-timeout and --splash-no-bar need --progress or --splash";
    if (p.no_bar && p.splash.empty())
        return "--splash-no-bar needs --splash";
    if (p.on && console)
        return "--progress and --splash are for --subsystem windows: a console launcher runs in a console window already";
    return "";
}
