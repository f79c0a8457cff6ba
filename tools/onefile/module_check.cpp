// The module's checks before packing; see module_check.h.
#include "module_check.h"

#include "messages.h"
#include "pe_image.h"
#include "resources.h"
#include "formats/image_resources.h"

namespace {

struct mapped_file {
    FILE* file = nullptr;
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    ~mapped_file()
    {
        unmap_file(data, size);
        if (file)
            fclose(file);
    }
};

}  // namespace

bool check_module(const native_path& path, bool program, module_facts& facts)
{
    mapped_file m;
    std::string error;
    m.file = open_for_reading(path, error);
    if (!m.file) {
        report_error(path, "cannot open the module: " + error);
        return false;
    }
    fseeko(m.file, 0, SEEK_END);
    m.size = (uint64_t)ftello(m.file);
    m.data = m.size == 0 ? nullptr : map_file(m.file, m.size, error);
    if (m.size != 0 && !m.data) {
        report_error(path, "cannot read the module: " + error);
        return false;
    }
    pe_layout layout;
    std::string problem;
    if (!m.data || !parse_pe(m.data, (size_t)m.size, layout, problem)) {
        report_error(path, std::string("the module is ") + (m.data ? problem : "empty") +
                               ": the launcher loads or starts x64 Windows modules only; give --module the "
                               "application's 64-bit .dll or .exe");
        return false;
    }
    bool dll = (layout.characteristics & characteristic_dll) != 0;
    if (program && dll) {
        report_error(path, "is a DLL, but a module named .exe is started as a program: name it .dll (and export "
                           "run_code) to have it loaded");
        return false;
    }
    if (!program && !dll) {
        report_error(path, "is a program, not a DLL, but a module not named .exe is loaded as a DLL: name it "
                           ".exe to have it started as a program");
        return false;
    }
    if (!program && !pe_exports(m.data, (size_t)m.size, layout, "run_code")) {
        report_error(path, "exports no run_code: the launcher calls the DLL's int run_code(int argc, wchar_t "
                           "**argv); export it (extern \"C\" __declspec(dllexport)), or pack a program (.exe)");
        return false;
    }
    facts.subsystem = layout.subsystem;
    image_resource found;
    switch (find_image_resource(m.data, m.size, false, rt_manifest, 1, &found)) {
    case IMAGE_RESOURCE_FOUND:
        facts.has_manifest = true;
        facts.execution_level = requested_execution_level(m.data + found.offset, found.size);
        break;
    case IMAGE_RESOURCE_ABSENT:
        break;
    default:
        // Only the default needs it: --execution-level decides without it.
        facts.manifest_unreadable = true;
        break;
    }
    return true;
}
