# The pure shared formats: what the launcher, onefile and the fuzz harnesses
# read and write alike, with no system call and no state of a launch (the
# layers test holds them to that: they include nothing but each other and
# the C library). One list, built in every build that needs it:
#   the cross build    an object library with the launcher's flags, whose
#                      objects are in the launcher's library and onefile.exe
#   onefile's host build, the host unit tests, the fuzz harnesses
#                      a static library with that build's own flags
#                      (sanitizers, coverage)
# add_onefile_formats(NAME TYPE ROOT ZSTD_INCLUDE): the library NAME (TYPE
# OBJECT or STATIC) of the sources below ROOT, the source tree's top, with
# zstd's headers from ZSTD_INCLUDE (the frame reader decodes with zstd; the
# program that links the library brings the decoder).
set(ONEFILE_FORMATS_SOURCES
  formats/build_settings_layout.cpp
  formats/image_resources.cpp
  formats/version_info.cpp
  formats/sha256.cpp
  formats/splash_image.cpp
  payload/entry_names.cpp
  payload/entry_reader.cpp
  payload/frame_index.cpp
  payload/frame_reader.cpp
  paths/template_grammar.cpp
  paths/template_rule.cpp
  cache/cache_list.cpp
  cache/cache_names.cpp
  handoff/command_line.cpp)

function(add_onefile_formats name type root zstd_include)
  set(sources)
  foreach(source ${ONEFILE_FORMATS_SOURCES})
    list(APPEND sources ${root}/${source})
  endforeach()
  add_library(${name} ${type} ${sources})
  target_include_directories(${name} PUBLIC ${root} ${zstd_include})
endfunction()
