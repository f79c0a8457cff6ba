# zstd_decoder: libzstd's decoder alone, built for the launcher images from
# the sources scripts/setup.sh unpacked (ONEFILE_DEPS_DIR/zstd-src). The
# loops every decoded byte goes through (Huffman literals, sequences, the
# frame checksum) keep -O3; the frame, header and table code, which runs a
# few times per 128 KB block, is built for size, which takes about 12 KB off
# every launcher and leaves decoding speed where it was (docs/benchmarks.md).
# Same defines as the library's own build: the XXH namespace, no legacy
# formats, no run-time BMI2 copies of the loops.
# Included by the project and by the benchmark's stand-alone build, so that
# the floor programs decode with the launcher's decoder.
set(zstd_decoder_lib ${ONEFILE_DEPS_DIR}/zstd-src/lib)
set(zstd_decoder_cold
  ${zstd_decoder_lib}/common/entropy_common.c
  ${zstd_decoder_lib}/common/error_private.c
  ${zstd_decoder_lib}/common/fse_decompress.c
  ${zstd_decoder_lib}/common/zstd_common.c
  ${zstd_decoder_lib}/decompress/zstd_ddict.c
  ${zstd_decoder_lib}/decompress/zstd_decompress.c)
add_library(zstd_decoder STATIC
  ${zstd_decoder_lib}/common/xxhash.c
  ${zstd_decoder_lib}/decompress/huf_decompress.c
  ${zstd_decoder_lib}/decompress/zstd_decompress_block.c
  ${zstd_decoder_cold})
target_compile_definitions(zstd_decoder PRIVATE XXH_NAMESPACE=ZSTD_ DEBUGLEVEL=0 ZSTD_LEGACY_SUPPORT=0
                           DYNAMIC_BMI2=0)
target_compile_options(zstd_decoder PRIVATE -O3 -ffunction-sections -fdata-sections)
set_source_files_properties(${zstd_decoder_cold} PROPERTIES COMPILE_OPTIONS -Os)
target_include_directories(zstd_decoder PUBLIC ${ONEFILE_DEPS_DIR}/zstd-win/include
                           PRIVATE ${zstd_decoder_lib} ${zstd_decoder_lib}/common)
