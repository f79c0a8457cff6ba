# add_onefile_launcher(<target>
#     APP_DIR <dir> MODULE <file name>   | PAYLOAD_FILE <file> | NO_PAYLOAD
#     [TARGET_TEMPLATE <text>]     default "{TEMP}\onefile_{PID}_{TIME}"
#     [COMPANY <text>] [PRODUCT <text>] [VERSION <text>]
#     [OUTPUT_NAME <name>]         default <target>
#     [EXECUTION_LEVEL <level>]    default requireAdministrator
#     [COMPRESSION_LEVEL <n>]      default 19 (payload writer's default)
#     [CHECKSUM]                   frame carries a content checksum
#     [DEPENDS <targets or files>...])
#
# Makes <target>.exe: the launcher's objects, one settings object with the
# texts above, and one resource object with the manifest, the version
# information and the payload as resource 27 (RT_RCDATA). APP_DIR is packed
# at build time by the project's payload writer, MODULE first. NO_PAYLOAD
# leaves resource 27 out (used by tests of a missing payload).

set(ONEFILE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(_onefile_c_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_onefile_rc_escape out text)
  # Resource scripts double a quote inside a string; backslashes are escapes.
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(add_onefile_launcher target)
  cmake_parse_arguments(A "NO_PAYLOAD;CHECKSUM"
    "APP_DIR;MODULE;PAYLOAD_FILE;TARGET_TEMPLATE;COMPANY;PRODUCT;VERSION;OUTPUT_NAME;EXECUTION_LEVEL;COMPRESSION_LEVEL"
    "DEPENDS" ${ARGN})

  if(NOT DEFINED A_TARGET_TEMPLATE)
    set(A_TARGET_TEMPLATE "{TEMP}\\onefile_{PID}_{TIME}")
  endif()
  foreach(v COMPANY PRODUCT)
    if(NOT DEFINED A_${v})
      set(A_${v} "")
    endif()
  endforeach()
  if(NOT DEFINED A_VERSION)
    set(A_VERSION "1.0.0.0")
  endif()
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${target})
  endif()
  if(NOT A_EXECUTION_LEVEL)
    set(A_EXECUTION_LEVEL requireAdministrator)
  endif()
  if(NOT A_COMPRESSION_LEVEL)
    set(A_COMPRESSION_LEVEL 19)
  endif()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.launcher)
  file(MAKE_DIRECTORY ${dir})

  # The payload.
  set(payload "")
  if(A_NO_PAYLOAD)
    set(ONEFILE_RC_PAYLOAD "")
  elseif(A_PAYLOAD_FILE)
    get_filename_component(payload "${A_PAYLOAD_FILE}" ABSOLUTE)
  elseif(A_APP_DIR AND A_MODULE)
    get_filename_component(app_dir "${A_APP_DIR}" ABSOLUTE)
    set(payload ${dir}/payload.bin)
    set(writer_args --level ${A_COMPRESSION_LEVEL} --quiet)
    if(A_CHECKSUM)
      list(APPEND writer_args --checksum)
    endif()
    file(GLOB_RECURSE app_files CONFIGURE_DEPENDS "${app_dir}/*")
    add_custom_command(OUTPUT ${payload}
      COMMAND payload_writer ${writer_args} -o ${payload} ${app_dir} ${A_MODULE}
      DEPENDS payload_writer ${app_files} ${A_DEPENDS}
      COMMENT "Packing ${app_dir} for ${target}"
      VERBATIM)
  else()
    message(FATAL_ERROR "add_onefile_launcher(${target}): give APP_DIR and MODULE, PAYLOAD_FILE, or NO_PAYLOAD")
  endif()
  if(payload)
    set(ONEFILE_RC_PAYLOAD "27 RCDATA \"${payload}\"")
  endif()

  # Settings and resources.
  _onefile_c_escape(ONEFILE_C_TEMPLATE "${A_TARGET_TEMPLATE}")
  _onefile_c_escape(ONEFILE_C_COMPANY "${A_COMPANY}")
  _onefile_c_escape(ONEFILE_C_PRODUCT "${A_PRODUCT}")
  _onefile_c_escape(ONEFILE_C_VERSION "${A_VERSION}")
  set(ONEFILE_C_PROGRAM_MODULE false)
  set(ONEFILE_C_KEEP_CHILDREN false)
  configure_file(${ONEFILE_CMAKE_DIR}/launcher_settings.cpp.in ${dir}/settings.cpp @ONLY)

  set(ONEFILE_EXECUTION_LEVEL ${A_EXECUTION_LEVEL})
  configure_file(${ONEFILE_CMAKE_DIR}/launcher.manifest.in ${dir}/launcher.manifest @ONLY)
  set(ONEFILE_RC_MANIFEST ${dir}/launcher.manifest)
  _onefile_rc_escape(ONEFILE_RC_COMPANY "${A_COMPANY}")
  _onefile_rc_escape(ONEFILE_RC_PRODUCT "${A_PRODUCT}")
  _onefile_rc_escape(ONEFILE_RC_VERSION "${A_VERSION}")
  _onefile_rc_escape(ONEFILE_RC_OUTPUT "${A_OUTPUT_NAME}")
  # The numeric version: the leading numbers of the text, four of them.
  string(REGEX MATCHALL "[0-9]+" nums "${A_VERSION}")
  list(APPEND nums 0 0 0 0)
  list(SUBLIST nums 0 4 nums)
  string(REPLACE ";" "," ONEFILE_VERSION_COMMAS "${nums}")
  configure_file(${ONEFILE_CMAKE_DIR}/launcher.rc.in ${dir}/launcher.rc @ONLY)

  add_executable(${target} WIN32 ${dir}/settings.cpp ${dir}/launcher.rc)
  if(payload)
    set_source_files_properties(${dir}/launcher.rc PROPERTIES
      OBJECT_DEPENDS "${payload};${dir}/launcher.manifest")
  endif()
  target_link_libraries(${target} PRIVATE onefile_launcher_core)
  # Wide entry, no runtime DLL beside the launcher. wWinMain lives in the
  # library and the start-up code that calls it is linked after it, so it is
  # named as needed up front. Sections aligned in the file as in memory let
  # Wine map the image, payload included, instead of copying it into
  # private memory.
  target_link_options(${target} PRIVATE -municode -static -Wl,-u,wWinMain -Wl,--file-alignment=4096)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
endfunction()
