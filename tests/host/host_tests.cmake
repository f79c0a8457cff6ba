# The host unit tests (tests/host/CMakeLists.txt), read by their build and
# by the cross build's tests (tests/CMakeLists.txt), which run them.
set(ONEFILE_HOST_TESTS build_settings_test cache_list_test cache_names_test command_line_rules_test entry_names_test
    sha256_test splash_image_test template_grammar_test version_info_test)
set(ONEFILE_HOST_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
