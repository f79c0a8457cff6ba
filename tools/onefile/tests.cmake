# Registers the tables of onefile's pure rules (tests/rules_test.cpp, built
# by the host build); included from the tests directory after
# enable_testing().
add_test(NAME onefile.rules COMMAND ${CMAKE_BINARY_DIR}/onefile_host/onefile_rules_test)
add_test(NAME onefile.sbom_rules COMMAND ${CMAKE_BINARY_DIR}/onefile_host/onefile_sbom_test)
# Native programs, as the pure formats' tests are.
set_tests_properties(onefile.rules onefile.sbom_rules PROPERTIES LABELS host)
