// pack's progress options; see progress_options.h.
#include "progress_options.h"

#include "formats/build_settings_layout.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Turns pack's progress arguments into a progress_options and reports the first usage error as
// text, or an empty string. Numbers go through one strict decimal reader that writes its target
// only on success, so a refused number leaves the default standing.
bool whole_number(const native_path& text, unsigned long low, unsigned long high, unsigned& value)
{
    std::string narrow = utf8_from_native(text);
    // strtoull would skip leading spaces and accept a sign, wrapping "-1" to a huge value.
    if (narrow.empty() || narrow[0] < '0' || narrow[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long read = strtoull(narrow.c_str(), &end, 10);
    // *end catches trailing text such as "10s", errno a number too large for the type.
    if (errno != 0 || *end != 0 || read < low || read > high)
        return false;
    value = (unsigned)read;
    return true;
}

}  // namespace

std::string read_progress_options(bool progress, const native_path* delay, const native_path* timeout,
                                  const native_path* splash, bool no_bar, progress_options& p)
{
    p.on = progress || splash != nullptr;
    p.no_bar = no_bar;
    if (splash)
        p.splash = *splash;
    if (delay && !whole_number(*delay, 0, BUILD_SETTINGS_DELAY_LIMIT, p.delay_ms))
        return "--progress-delay needs milliseconds from 0 to " + std::to_string(BUILD_SETTINGS_DELAY_LIMIT);
    if (timeout && !whole_number(*timeout, 1, BUILD_SETTINGS_TIMEOUT_LIMIT, p.timeout_s))
        return "--progress-timeout needs seconds from 1 to " + std::to_string(BUILD_SETTINGS_TIMEOUT_LIMIT);
    // p.on already counts a splash image, so --splash alone satisfies this.
    if ((delay || timeout || no_bar) && !p.on)
        return "--progress-delay, --progress-timeout and --splash-no-bar need --progress or --splash";
    if (no_bar && !splash)
        return "--splash-no-bar needs --splash";
    return "";
}
