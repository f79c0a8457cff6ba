# What the launcher images contain besides the launcher's own code, for the
# bill of materials that onefile writes: the mingw-w64 runtime's and GCC's
# versions (asked of the cross compiler) and the Debian source packages and
# versions that zstd, the runtime and GCC's runtime library were built from
# (zstd's from the source package scripts/setup.sh fetched, recorded in
# ONEFILE_DEPS_DIR/zstd-debian-version; the others from dpkg). Sets
# ONEFILE_ZSTD_DEBIAN_VERSION, ONEFILE_MINGW_VERSION,
# ONEFILE_MINGW_DEBIAN_VERSION, ONEFILE_GCC_VERSION and
# ONEFILE_GCC_DEBIAN_VERSION; an answer that cannot be had stays empty.
set(_probe ${CMAKE_CURRENT_BINARY_DIR}/mingw_version.h)
file(WRITE ${_probe} "#include <_mingw.h>\nonefile_mingw __MINGW64_VERSION_MAJOR.__MINGW64_VERSION_MINOR.__MINGW64_VERSION_BUGFIX\nonefile_gcc __GNUC__.__GNUC_MINOR__.__GNUC_PATCHLEVEL__\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -P ${_probe} OUTPUT_VARIABLE _out ERROR_QUIET)
set(ONEFILE_MINGW_VERSION "")
if(_out MATCHES "onefile_mingw ([0-9]+) *\\. *([0-9]+) *\\. *([0-9]+)")
  set(ONEFILE_MINGW_VERSION ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
endif()
# Debian's compiler calls itself "12-posix" (its macros say 12.0.0): the
# GCC release is the start of its package's version, the macros' otherwise.
execute_process(COMMAND dpkg-query -W -f=\${Version} gcc-mingw-w64-x86-64-posix
                OUTPUT_VARIABLE _gcc_package ERROR_QUIET)
set(ONEFILE_GCC_VERSION "")
if(_gcc_package MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)-")
  set(ONEFILE_GCC_VERSION ${CMAKE_MATCH_1})
elseif(_out MATCHES "onefile_gcc ([0-9]+) *\\. *([0-9]+) *\\. *([0-9]+)")
  set(ONEFILE_GCC_VERSION ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
endif()

function(_onefile_debian_source package out)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${package}
                  OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(version "")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()
_onefile_debian_source(mingw-w64-x86-64-dev ONEFILE_MINGW_DEBIAN_VERSION)
_onefile_debian_source(gcc-mingw-w64-x86-64-posix ONEFILE_GCC_DEBIAN_VERSION)
set(ONEFILE_ZSTD_DEBIAN_VERSION "")
if(EXISTS ${ONEFILE_DEPS_DIR}/zstd-debian-version)
  file(STRINGS ${ONEFILE_DEPS_DIR}/zstd-debian-version ONEFILE_ZSTD_DEBIAN_VERSION LIMIT_COUNT 1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ONEFILE_DEPS_DIR}/zstd-debian-version)
endif()
