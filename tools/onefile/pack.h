// Writes a launcher: a copy of one of the launcher images built into onefile,
// with a resource section of its own behind its last section: the manifest,
// the version information, the icon group (if any), the settings and the
// payload (resource 27), which is streamed in last. The PE checksum is
// computed over the finished file. Output goes to a temporary file beside
// OUT, renamed over it at the end; on failure the temporary file is removed,
// and so is an older launcher at OUT once OUT's checks passed (any other
// file there stays); no message names the temporary file.
#pragma once

#include "payload_writer.h"
#include "platform.h"
#include "tree_walk.h"
#include "progress_options.h"

#include <string>

struct pack_request {
    native_path app_dir, module, output, icon, payload_file;
    bool has_app_dir = false, has_module = false, has_payload_file = false, no_payload = false;
    std::u16string path_template = u"{TEMP}\\onefile_{PID}_{TIME}";
    std::u16string company, product, version = u"1.0.0.0";
    std::u16string command;  // --command, split when packing
    bool has_command = false;
    // Empty: the default, which is a program's own (its subsystem, its
    // manifest's level) and else requireAdministrator and windows.
    std::string execution_level, subsystem;
    bool keep_children = false, quiet = false, verbose = false;
    // Everything checked and shown, nothing written.
    bool dry_run = false;
    // The extract-once cache: the template names the application's cache
    // folder (default below {CACHE_DIR}), one directory per payload identity
    // inside it; needs APP_DIR, as the file list is made from the files.
    bool cache = false, template_given = false;
    tree_options tree;
    // A bill of materials of the tree as packed (resource 30); with
    // sbom_only nothing is written and it is printed instead, in the
    // SPDX form when spdx (onefile sbom APP_DIR).
    bool sbom = true, sbom_only = false, spdx = false;
    // The progress window (progress/progress_window.h): a launcher image
    // with the window's code, and settings of version 3.
    progress_options progress;
    encoder_options encoder;
};

// The exit code: 0, or 1 with one message on stderr. The output's place is
// checked first of all (its folder is there, it is a new name or a regular
// file, no directory, device or pipe, and not inside APP_DIR), then
// the texts, the tree and the module; what pack chose for the settings is
// said on stderr (unless quiet), and a dry run then prints the settings and
// the files on stdout and ends.
int pack_launcher(pack_request& request);
