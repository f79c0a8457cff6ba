# A plain main() program, made a module by the ready run_code wrapper in
# example/main_wrapper and packed with add_onefile_launcher as a user would
# (tests/e2e/test_main_program.py runs it).
set(MAIN_APP_TREE ${CMAKE_CURRENT_BINARY_DIR}/main_app_tree)
add_library(main_app SHARED apps/main_app.c ${PROJECT_SOURCE_DIR}/example/main_wrapper/run_code_main.c)
set_target_properties(main_app PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${MAIN_APP_TREE})
target_link_options(main_app PRIVATE -static)
add_onefile_launcher(main_app_launcher
  APP_DIR ${MAIN_APP_TREE}
  MODULE main_app.dll
  DEPENDS main_app)
