# The harnesses (fuzz/harnesses/fuzz_<name>.cpp), each with its corpus in
# fuzz/corpus/<name>; read by the harness build and by the replay tests.
set(ONEFILE_HARNESSES command_line build_settings path_template first_entry entry_names payload_reader
    payload_roundtrip pe_resources cache_list entry_reader)
