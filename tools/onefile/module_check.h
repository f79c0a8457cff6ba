// What pack reads of the application module before it packs anything: that
// the launcher can load or start it as its name says, and, for a program,
// the subsystem and execution level it declares (the launcher's defaults).
//
// A module must be a PE image for x64 (PE32+, machine AMD64). One whose
// name ends in .exe is started as a program, so it must not be a DLL; any
// other is loaded as a DLL, so it must be one and export run_code. The
// program's level is its manifest's (resource 24, id 1) requestedExecution
// Level, asInvoker when it has none. Each refusal is one message on stderr
// naming the file and saying what to do; the result is false.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>

struct module_facts {
    uint16_t subsystem = 0;       // the PE header's
    std::string execution_level;  // the manifest's, or empty when it asks for none
    bool has_manifest = false;
    bool manifest_unreadable = false;  // there under several languages, or damaged resources
};

bool check_module(const native_path& path, bool program, module_facts& facts);
