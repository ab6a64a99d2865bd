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

# A libFuzzer target (clang, sanitizer build with VELMORA_FUZZ=ON) that ctest
# runs for a short time. SEEDS: folders whose files start the corpus; what the
# fuzzer finds goes to a corpus folder of its own in the build tree.
function(velmora_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "LIBS;SEEDS" ${ARGN})
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${source})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(corpus)
  if(ARG_SEEDS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus ${ARG_SEEDS})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  endif()
  add_test(NAME fuzz_${name} COMMAND fuzz_${name} -max_total_time=20 -rss_limit_mb=2048 ${corpus})
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 120)
endfunction()
