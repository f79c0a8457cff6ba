// Entry names: the launcher's rules (payload/entry_names.h) against
// onefile's (name_rules.h), which decide what is packed and what verify and
// extract accept. The input is one name in UTF-16 units.
//   - A name onefile accepts, the launcher unpacks: it stays inside the
//     target directory and is plain (else a packed launcher would refuse
//     its own payload).
//   - A name that leaves the target directory for the launcher is refused
//     by onefile too, also with '/' for '\'.
#include "payload/entry_names.h"
#include "name_rules.h"
#include "harness_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    std::u16string name = units_of(data, size);
    size_t zero = name.find(u'\0');
    if (zero != std::u16string::npos) {
        name.resize(zero);
    }
    std::wstring wide = wide_of(name);
    bool inside = name_stays_inside(wide.c_str());
    bool plain = name_is_plain(wide.c_str());
    bool packable = entry_name_problem(name).empty();
    if (packable) {
        require(inside, "a name onefile packs stays inside for the launcher");
        require(plain, "a name onefile packs is plain for the launcher");
    }
    if (!inside) {
        require(!packable, "a name that leaves the target is never packed");
        std::u16string slashed = name;
        for (char16_t &unit : slashed) {
            if (unit == u'/') {
                unit = u'\\';
            }
        }
        require(!entry_name_problem(slashed).empty(), "nor with its other separator");
    }
    return 0;
}
