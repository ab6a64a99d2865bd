if(VELMORA_SANITIZE)
  # The vptr check cannot know the objects of the 7-Zip plug-in (calls through
  # its interfaces look like calls on foreign types), so it stays off.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Leak reports of system libraries that the wizard's Qt loads; the file
  # explains each. Tests (and the programs they start) run with it.
  set(VELMORA_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endif()

if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (libFuzzer)")
  endif()
  # Programs that link instrumented libraries but are no fuzz target get the
  # coverage hooks from the sanitizer runtime.
  if(NOT VELMORA_SANITIZE)
    message(FATAL_ERROR "VELMORA_FUZZ needs VELMORA_SANITIZE")
  endif()
endif()

# libFuzzer's coverage instrumentation for a library the fuzz targets call
# (fuzz build only): the fuzzers are guided by the branches of the code they
# exercise. Only the fuzz targets link libFuzzer itself (velmora_fuzzer).
function(velmora_fuzz_coverage target)
  if(VELMORA_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
