// The launcher images (GUI and console subsystem, and the GUI one with the
// progress window's code) and the manifest template, built into onefile so
// that it is the one file a user needs.
#ifdef _WIN32
        .section .rdata,"dr"
#else
        .section .rodata
#endif
        .p2align 4
        .globl onefile_gui_launcher, onefile_gui_launcher_end
onefile_gui_launcher:
        .incbin ONEFILE_GUI_LAUNCHER
onefile_gui_launcher_end:
        .p2align 4
        .globl onefile_console_launcher, onefile_console_launcher_end
onefile_console_launcher:
        .incbin ONEFILE_CONSOLE_LAUNCHER
onefile_console_launcher_end:
        .p2align 4
        .globl onefile_progress_launcher, onefile_progress_launcher_end
onefile_progress_launcher:
        .incbin ONEFILE_PROGRESS_LAUNCHER
onefile_progress_launcher_end:
        .globl onefile_manifest_template, onefile_manifest_template_end
onefile_manifest_template:
        .incbin ONEFILE_MANIFEST_TEMPLATE
onefile_manifest_template_end:
#ifndef _WIN32
        .section .note.GNU-stack,"",@progbits
#endif
