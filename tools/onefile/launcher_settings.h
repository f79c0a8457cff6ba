// The settings a launcher carries, as onefile shows them (info, verify and
// pack --dry-run): read from a launcher's resources as the launcher and the
// system read them, or filled in by pack, and written as "key: value" lines
// or one JSON object, always with the same keys in the same order:
//
//   form             dll, program or command
//   module           the application module (the payload's first file)
//   command          command form only: the stored words (as the launcher
//                    joins them; a JSON array of the words)
//   template         the target directory template (a cache launcher's:
//                    its cache folder)
//   unpack           per-run or cache
//   subsystem        windows or console
//   execution_level  what the manifest asks for (asInvoker: none)
//   icon             yes or no
//   company, product, version     the settings' texts
//   file_version     the version information's numbers ("1.2.3.0"; empty
//                    without one)
//   keep_children    yes or no
//   sbom             yes or no: a bill of materials (resource 30)
//   progress         yes or no: the progress window
//   progress_delay_ms, progress_timeout_s   its delay and timeout; without
//                    the window "none" (null in JSON), the keys still there
//   splash           none, or its image's "<width>x<height>" (resource 31),
//                    with " without bar" for --splash-no-bar
//   payload          framed or single-frame                 (not in a dry run)
//   frames, payload_bytes, window_log, window_bytes, checksum (not in a dry run)
//   files, bytes     the payload's entries and their bytes
//
// Texts are shown as list shows names (shown_text); JSON strings carry the
// units themselves (\uXXXX for controls and lone surrogates). The readers
// report nothing: they give the problem.
#pragma once

#include "pe_image.h"
#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

struct launcher_settings {
    std::string form;  // dll, program, command
    std::u16string module;
    std::vector<std::u16string> command;
    std::u16string path_template;
    bool cache = false, keep_children = false;
    std::string subsystem, execution_level;
    bool icon = false;
    std::u16string company, product, version;
    std::string file_version;
    bool sbom = false;  // resource 30 is there (read by the caller: sbom_command.h)
    bool progress = false, splash_no_bar = false;
    unsigned progress_delay_ms = 0, progress_timeout_s = 0;
    std::string splash;  // "<width>x<height>", empty without
    unsigned flags = 0;  // the settings resource's, as read
    // The payload: known once it is packed or read.
    bool payload_known = false;
    std::string payload;  // framed, single-frame
    uint32_t frames = 0;
    uint64_t payload_bytes = 0, window_bytes = 0;
    bool checksum = false;
    uint64_t files = 0, bytes = 0;
};

// The settings resource (28) as the launcher reads it (its layout check),
// into texts, flags and the command's words; empty when it reads, else the
// problem. `image` is the file as stored.
std::string read_settings_resource(const unsigned char* image, uint64_t size, launcher_settings& settings);
// The rest of what the file itself says: subsystem, the manifest's level,
// the icon, the version information's numbers; a problem only for damaged
// resources (a missing one is shown as what the system makes of it).
std::string read_launcher_resources(const unsigned char* image, uint64_t size, const pe_layout& layout,
                                    launcher_settings& settings);

std::string settings_text(const launcher_settings& settings);
std::string settings_json(const launcher_settings& settings);
