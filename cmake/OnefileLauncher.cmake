# add_onefile_launcher(<target>
#     APP_DIR <dir> MODULE <file name>   | PAYLOAD_FILE <file> | NO_PAYLOAD
#     [COMMAND <text>]             the program's command line, e.g.
#                                  "\"{APP}\\node.exe\" \"{APP}\\app\\cli.js\"";
#                                  with APP_DIR it may stand for MODULE
#     [TARGET_TEMPLATE <text>]     default "{TEMP}\onefile_{PID}_{TIME}" (with
#                                  CACHE: {CACHE_DIR}\onefile-cache\<name>)
#     [COMPANY <text>] [PRODUCT <text>] [VERSION <text>]
#     [OUTPUT_NAME <name>]         default <target>
#     [EXECUTION_LEVEL <level>]    default: an .exe MODULE's own (asInvoker
#                                  without a manifest), else requireAdministrator
#     [SUBSYSTEM windows|console]  default: an .exe MODULE's own, else windows
#     [ICON <file.ico>]
#     [COMPRESSION_LEVEL <n>]      default 19
#     [NO_CHECKSUM]                the frame carries no content checksum
#     [CHECKSUM]                   (the default; kept for older callers)
#     [KEEP_CHILDREN]              what the application starts may outlive it
#     [CACHE]                      unpack once into a checked per-user cache
#                                  (TARGET_TEMPLATE then names its folder)
#     [PROGRESS]                   a small window while a slow start goes on
#     [PROGRESS_DELAY <ms>]        default 400
#     [PROGRESS_TIMEOUT <s>]       default 10
#     [SPLASH <image.png|.bmp>]    an image in that window (implies PROGRESS)
#     [SPLASH_NO_BAR]              the image without the bar
#     [DEPENDS <targets or files>...])
#
# Makes <OUTPUT_NAME>.exe in the current binary directory with the packer
# ONEFILE_PACKER (`onefile pack`, for the build machine): in a source-tree
# build the project's own (the target ONEFILE_PACKER_TARGET builds it), from
# find_package(onefile) the installed one. The launcher is a copy of the
# prebuilt launcher with the payload, manifest, version information, icon
# and settings as resources. APP_DIR is packed at build time, MODULE first;
# a MODULE ending in ".exe" is started as a program instead of being loaded.
# COMMAND (see `onefile pack --command`) starts that program with fixed
# words before the user's arguments; its first word names the module.
# NO_PAYLOAD leaves resource 27 out (used by tests of a missing payload).
# <target> is a custom target; its ONEFILE_OUTPUT property is the .exe.
# Nothing here compiles: the function needs no language of its own.

function(add_onefile_launcher target)
  # From the arguments themselves, so that a ";" in a text (a command's
  # word, say) stays in it instead of splitting the text in two.
  cmake_parse_arguments(PARSE_ARGV 1 A "NO_PAYLOAD;CHECKSUM;NO_CHECKSUM;KEEP_CHILDREN;CACHE;PROGRESS;SPLASH_NO_BAR"
    "APP_DIR;MODULE;COMMAND;PAYLOAD_FILE;TARGET_TEMPLATE;COMPANY;PRODUCT;VERSION;OUTPUT_NAME;EXECUTION_LEVEL;COMPRESSION_LEVEL;SUBSYSTEM;ICON;PROGRESS_DELAY;PROGRESS_TIMEOUT;SPLASH"
    "DEPENDS")
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_onefile_launcher(${target}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  # The texts go to the packer's command line as one list element each:
  # their ";" escaped.
  foreach(v COMMAND TARGET_TEMPLATE COMPANY PRODUCT)
    if(DEFINED A_${v})
      string(REPLACE ";" "\\;" A_${v} "${A_${v}}")
    endif()
  endforeach()
  if(NOT ONEFILE_PACKER OR (ONEFILE_PACKER_TARGET AND NOT TARGET ${ONEFILE_PACKER_TARGET}))
    message(FATAL_ERROR "add_onefile_launcher(${target}): no packer; find_package(onefile CONFIG REQUIRED) "
                        "first, or add the launcher's project (add_subdirectory(path/to/it onefile))")
  endif()
  # A cache launcher's default folder is the packer's own.
  if(NOT DEFINED A_TARGET_TEMPLATE AND NOT A_CACHE)
    set(A_TARGET_TEMPLATE "{TEMP}\\onefile_{PID}_{TIME}")
  endif()
  if(NOT DEFINED A_VERSION)
    set(A_VERSION "1.0.0.0")
  endif()
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${target})
  endif()
  if(NOT A_COMPRESSION_LEVEL)
    set(A_COMPRESSION_LEVEL 19)
  endif()
  if(A_SUBSYSTEM AND NOT A_SUBSYSTEM MATCHES "^(windows|console)$")
    message(FATAL_ERROR "add_onefile_launcher(${target}): SUBSYSTEM is windows or console, not ${A_SUBSYSTEM}")
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT_NAME}.exe)
  set(inputs "")
  if(A_NO_PAYLOAD)
    set(args --no-payload)
  elseif(A_PAYLOAD_FILE)
    get_filename_component(payload "${A_PAYLOAD_FILE}" ABSOLUTE)
    set(args --payload-file ${payload})
    if(A_MODULE)
      list(APPEND args --module ${A_MODULE})
    endif()
    list(APPEND inputs ${payload})
  elseif(A_APP_DIR AND (A_MODULE OR DEFINED A_COMMAND))
    get_filename_component(app_dir "${A_APP_DIR}" ABSOLUTE)
    set(args ${app_dir})
    if(A_MODULE)
      list(APPEND args --module ${A_MODULE})
    endif()
    file(GLOB_RECURSE app_files CONFIGURE_DEPENDS "${app_dir}/*")
    list(APPEND inputs ${app_files})
  else()
    message(FATAL_ERROR "add_onefile_launcher(${target}): give APP_DIR and MODULE, PAYLOAD_FILE, or NO_PAYLOAD")
  endif()

  if(DEFINED A_TARGET_TEMPLATE)
    list(APPEND args --template "${A_TARGET_TEMPLATE}")
  endif()
  list(APPEND args -o ${out} --version ${A_VERSION} --level ${A_COMPRESSION_LEVEL} --quiet)
  # Unless given, the packer's defaults: a program's own subsystem and
  # level, so that the packed program behaves as it does unpacked.
  foreach(v EXECUTION_LEVEL SUBSYSTEM)
    if(A_${v})
      string(TOLOWER ${v} option)
      string(REPLACE "_" "-" option ${option})
      list(APPEND args --${option} ${A_${v}})
    endif()
  endforeach()
  # Empty values are the packer's defaults; an empty argument would not
  # survive the build tool's command line.
  foreach(v COMPANY PRODUCT PROGRESS_DELAY PROGRESS_TIMEOUT)
    if(NOT "${A_${v}}" STREQUAL "")
      string(TOLOWER ${v} option)
      string(REPLACE "_" "-" option ${option})
      list(APPEND args --${option} "${A_${v}}")
    endif()
  endforeach()
  if(DEFINED A_COMMAND)
    list(APPEND args --command "${A_COMMAND}")
  endif()
  # The flags, each the option of its name.
  foreach(v NO_CHECKSUM KEEP_CHILDREN CACHE PROGRESS SPLASH_NO_BAR)
    if(A_${v})
      string(TOLOWER ${v} option)
      string(REPLACE "_" "-" option ${option})
      list(APPEND args --${option})
    endif()
  endforeach()
  # Files, by their full path, which the launcher is made again for.
  foreach(v ICON SPLASH)
    if(A_${v})
      get_filename_component(file "${A_${v}}" ABSOLUTE)
      string(TOLOWER ${v} option)
      list(APPEND args --${option} ${file})
      list(APPEND inputs ${file})
    endif()
  endforeach()

  add_custom_command(OUTPUT ${out}
    COMMAND ${ONEFILE_PACKER} pack ${args}
    DEPENDS ${ONEFILE_PACKER_TARGET} ${ONEFILE_PACKER} ${inputs} ${A_DEPENDS}
    COMMENT "Packing ${A_OUTPUT_NAME}.exe"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  set_target_properties(${target} PROPERTIES ONEFILE_OUTPUT ${out})
endfunction()
