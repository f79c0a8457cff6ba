// The SPDX licence and exception identifiers, as Debian's node-spdx-license-ids
// and node-spdx-exceptions packages list them (JSON arrays of strings), built
// into onefile so that it needs no file beside it to map a package's licence.
#ifdef _WIN32
        .section .rdata,"dr"
#else
        .section .rodata
#endif
        .globl onefile_spdx_licenses, onefile_spdx_licenses_end
onefile_spdx_licenses:
        .incbin ONEFILE_SPDX_LICENSES
onefile_spdx_licenses_end:
        .globl onefile_spdx_deprecated, onefile_spdx_deprecated_end
onefile_spdx_deprecated:
        .incbin ONEFILE_SPDX_DEPRECATED
onefile_spdx_deprecated_end:
        .globl onefile_spdx_exceptions, onefile_spdx_exceptions_end
onefile_spdx_exceptions:
        .incbin ONEFILE_SPDX_EXCEPTIONS
onefile_spdx_exceptions_end:
#ifndef _WIN32
        .section .note.GNU-stack,"",@progbits
#endif
