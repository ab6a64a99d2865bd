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
