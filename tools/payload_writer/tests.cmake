# Registers the payload writer's test; included from the tests directory
# after enable_testing(), so it uses the paths the tool's CMakeLists set.
if(ONEFILE_BUILD_TESTS)
  add_test(NAME payload_writer
    COMMAND bash ${PAYLOAD_WRITER_SOURCE_DIR}/test_payload_writer.sh
            $<TARGET_FILE:payload_writer> ${PAYLOAD_WRITER_BINARY_DIR}/test_scratch)
  set_tests_properties(payload_writer PROPERTIES
    ENVIRONMENT "WINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR}"
    TIMEOUT 900)
endif()
