# Include views: a target sees only the subsystem folders it may use. The
# view is a folder of the build tree holding a symbolic link per visible
# subsystem (or per visible header), so "#include "engine/..."" from a
# subsystem below the engine fails to compile.
function(velmora_include_view target)
  cmake_parse_arguments(ARG "" "" "SEES;HEADERS" ${ARGN})
  set(view ${PROJECT_BINARY_DIR}/include_views/${target})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${ARG_SEES})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  foreach(header ${ARG_HEADERS})
    get_filename_component(dir ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${view}/${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${view}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# One static library per subsystem folder: every .cpp directly in the folder
# (and in its listed subfolders) belongs to it. SEES lists the subsystem
# folders its code may include (its own folder is always visible).
function(velmora_subsystem name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;LIBS;SEES" ${ARGN})
  get_filename_component(own ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  velmora_include_view(${name} SEES ${own} ${ARG_SEES})
  velmora_warnings(${name})
  velmora_fuzz_coverage(${name})
endfunction()

# One test program per *_test.cpp file in a folder, linked with the given
# libraries; ctest runs each test case on its own so the suite runs in
# parallel, and each program once more as a whole.
function(velmora_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target test_${folder}_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
      VELMORA_BUILD_DIR="${PROJECT_BINARY_DIR}"
      VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    velmora_warnings(${target})
    set(properties TIMEOUT 300)
    if(VELMORA_TEST_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${VELMORA_TEST_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    # The whole program as one process, cases in random order: tests share
    # no state through the process.
    add_test(NAME ${target}.whole COMMAND ${target} --gtest_shuffle)
    set_tests_properties(${target}.whole PROPERTIES TIMEOUT 600 ENVIRONMENT "${VELMORA_TEST_ENVIRONMENT}")
  endforeach()
endfunction()

# Seconds each fuzz target runs under ctest (CI); scripts/fuzz.sh runs longer.
set(VELMORA_FUZZ_CTEST_SECONDS 5 CACHE STRING "Seconds each fuzz target runs under ctest")

# A libFuzzer target (clang, sanitizer build with VELMORA_FUZZ=ON) that ctest
# runs for a short time. The libraries it calls carry the coverage
# instrumentation of the fuzz build (velmora_fuzz_coverage); only the target
# links libFuzzer. SEEDS: folders whose files start the corpus; what the
# fuzzer finds goes to a corpus folder of its own in the build tree. Next to
# the source, <name>.dict is the target's dictionary and regressions/<name>/
# holds inputs that once failed, which ctest runs again as they are. Every
# target gets a line in <build>/fuzz_targets.txt for scripts/fuzz.sh:
# "name|program|options|seed folders" (lists separated by blanks).
function(velmora_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "LIBS;SEEDS;DEPENDS" ${ARGN})
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${source})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  velmora_warnings(${target})
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()

  get_filename_component(dir ${source} DIRECTORY)
  # A target that needs more memory than setup may use for any package has
  # found a blow-up.
  set(options -rss_limit_mb=256 -timeout=25)
  if(EXISTS ${dir}/${name}.dict)
    list(APPEND options -dict=${dir}/${name}.dict)
  endif()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus-ctest/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${target}
           COMMAND ${target} -max_total_time=${VELMORA_FUZZ_CTEST_SECONDS} ${options} ${corpus} ${ARG_SEEDS})
  set_tests_properties(${target} PROPERTIES TIMEOUT 120)
  if(IS_DIRECTORY ${dir}/regressions/${name})
    add_test(NAME ${target}.regressions COMMAND ${target} -runs=0 ${options} ${dir}/regressions/${name})
  endif()

  string(JOIN " " option_text ${options})
  string(JOIN " " seed_text ${ARG_SEEDS})
  set_property(GLOBAL APPEND_STRING PROPERTY VELMORA_FUZZ_TARGETS
               "${name}|$<TARGET_FILE:${target}>|${option_text}|${seed_text}\n")
  set_property(GLOBAL APPEND PROPERTY VELMORA_FUZZ_TARGET_NAMES ${target})
endfunction()
