// Entry names: the one rule of the launcher and onefile
// (payload/entry_names.h, check_entry_name) against an independent reading
// of what must never pass, and onefile's own report of it (name_rules.h).
// The input is one name in UTF-16 units.
//   - An accepted name has no component of dots and spaces alone with a
//     dot in it (Windows drops trailing dots and spaces, so ". ." is ".."),
//     no colon, no '/', no leading '\' and no empty component: it stays
//     inside the target directory and names what it says.
//   - onefile reports a problem exactly for the names the rule refuses.
#include "payload/entry_names.h"
#include "name_rules.h"
#include "harness_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    std::u16string name = units_of(data, size);
    size_t at = 0, count = 0;
    entry_name_fault fault = check_entry_name((const entry_unit *)name.data(), name.size(), &at, &count);
    require(entry_name_problem(name).empty() == (fault == ENTRY_NAME_OK), "onefile and the launcher agree");
    if (fault != ENTRY_NAME_OK) {
        require(at <= name.size() && count <= name.size() - at, "the fault's place lies in the name");
        return 0;
    }
    require(!name.empty() && name[0] != u'\\', "relative and not empty");
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != u'\\') {
            require(name[i] != u':' && name[i] != u'/' && name[i] != 0, "no colon, slash or zero unit");
            continue;
        }
        std::u16string component = name.substr(start, i - start);
        require(!component.empty(), "no empty component");
        require(component.find(u'.') == std::u16string::npos || component.find_first_not_of(u". ") != std::u16string::npos,
                "no component of dots and spaces alone");
        start = i + 1;
    }
    return 0;
}
