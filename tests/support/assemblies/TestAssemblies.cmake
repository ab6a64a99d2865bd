# .NET test assemblies compiled at build time with mono's C# compiler (mcs),
# strong-named with a key that is generated at build time as well; nothing
# binary is checked in. Tests reach the files through the generated header
# "support/test_assemblies.h":
#
#   include(${PROJECT_SOURCE_DIR}/tests/support/assemblies/TestAssemblies.cmake)
#   velmora_use_test_assemblies(<target>)
#
# The folder of the built files is VELMORA_TEST_ASSEMBLY_DIR.
include_guard(GLOBAL)

find_program(VELMORA_MCS mcs)
find_program(VELMORA_MONO mono)
if(NOT VELMORA_MCS OR NOT VELMORA_MONO)
  message(FATAL_ERROR "The test assemblies need mcs and mono (Debian package mono-mcs): run scripts/install-deps.sh")
endif()

set(VELMORA_TEST_ASSEMBLY_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

# velmora_test_assembly(<output> <source> [options...]): one mcs run. The
# options are mcs options; KEY signs with the test key, REFS names
# outputs of earlier calls to reference, EXTRA_DEPENDS further inputs.
function(velmora_test_assembly output source)
  cmake_parse_arguments(ARG "KEY" "" "OPTIONS;REFS;EXTRA_DEPENDS" ${ARGN})
  set(options ${ARG_OPTIONS})
  set(depends ${source} ${ARG_EXTRA_DEPENDS})
  if(ARG_KEY)
    list(APPEND options -keyfile:${key})
    list(APPEND depends ${key})
  endif()
  foreach(ref ${ARG_REFS})
    list(APPEND options -r:${ref})
    list(APPEND depends ${ref})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${mcs} ${options} -out:${output} ${source}
    DEPENDS ${depends}
    COMMENT "Compiling test assembly ${output}")
endfunction()

# The build rules, the target velmora_test_assemblies and the header.
function(velmora_define_test_assemblies)
  set(src ${VELMORA_TEST_ASSEMBLY_SOURCE_DIR})
  set(out ${PROJECT_BINARY_DIR}/test-assemblies)
  set(VELMORA_TEST_ASSEMBLY_DIR ${out} CACHE INTERNAL "Folder of the built test assemblies")
  set(VELMORA_TEST_ASSEMBLY_INCLUDE_DIR ${PROJECT_BINARY_DIR}/tests/generated CACHE INTERNAL "")
  file(MAKE_DIRECTORY ${out}/tools ${out}/key ${out}/de ${out}/Design ${out}/damaged ${out}/gen ${out}/first
    ${out}/second)

  set(tool ${out}/tools/AssemblyTool.exe)
  set(key ${out}/key/velmora-test.snk)
  set(mcs ${VELMORA_MCS} -nologo -warn:0)
  set(run_tool ${VELMORA_MONO} ${tool})

  add_custom_command(OUTPUT ${tool}
    COMMAND ${mcs} -target:exe -out:${tool} ${src}/AssemblyTool.cs
    DEPENDS ${src}/AssemblyTool.cs
    COMMENT "Compiling the test assembly tool")
  add_custom_command(OUTPUT ${key}
    COMMAND ${run_tool} key ${key}
    DEPENDS ${tool}
    COMMENT "Generating the strong-name key of the test assemblies")

  set(grid ${out}/Velmora.Grid.dll)
  set(satellite ${out}/de/Velmora.Grid.resources.dll)
  set(design ${out}/Design/Velmora.Grid.Design.dll)
  set(native32 ${out}/Velmora.Native32.dll)
  set(native64 ${out}/Velmora.Native64.dll)
  set(launcher ${out}/Velmora.Launcher.exe)
  set(private ${out}/Velmora.Private.dll)
  set(large ${out}/Velmora.Large.dll)
  set(shared1 ${out}/first/Velmora.Shared.dll)
  set(shared2 ${out}/second/Velmora.Shared.dll)
  set(tool1 ${out}/first/Velmora.Tool.exe)
  set(tool2 ${out}/second/Velmora.Tool.exe)
  set(module ${out}/Velmora.Parts.netmodule)
  set(truncated ${out}/damaged/Velmora.Grid.truncated.dll)
  set(flipped ${out}/damaged/Velmora.Grid.flipped.dll)
  set(identities ${out}/mono-identities.txt)
  set(german_resources ${out}/gen/Velmora.Grid.Strings.de.resources)
  set(large_source ${out}/gen/Velmora.Large.cs)

  velmora_test_assembly(${grid} ${src}/Velmora.Grid.cs KEY OPTIONS -target:library)
  add_custom_command(OUTPUT ${german_resources}
    COMMAND ${run_tool} resources ${german_resources} Title=Raster Lines=Gitternetzlinien
    DEPENDS ${tool})
  velmora_test_assembly(${satellite} ${src}/Velmora.Grid.resources.cs KEY
    OPTIONS -target:library -resource:${german_resources},Velmora.Grid.Strings.de.resources
    EXTRA_DEPENDS ${german_resources})
  velmora_test_assembly(${design} ${src}/Velmora.Grid.Design.cs KEY OPTIONS -target:library -r:System.dll REFS ${grid})
  velmora_test_assembly(${native32} ${src}/Velmora.Native32.cs KEY OPTIONS -target:library -platform:x86)
  velmora_test_assembly(${native64} ${src}/Velmora.Native64.cs KEY OPTIONS -target:library -platform:x64)
  velmora_test_assembly(${launcher} ${src}/Velmora.Launcher.cs KEY OPTIONS -target:exe -platform:anycpu32bitpreferred)
  velmora_test_assembly(${private} ${src}/Velmora.Private.cs OPTIONS -target:library)
  velmora_test_assembly(${shared1} ${src}/Velmora.Shared.cs KEY OPTIONS -target:library)
  velmora_test_assembly(${shared2} ${src}/Velmora.Shared.cs KEY OPTIONS -target:library -define:SECOND)
  velmora_test_assembly(${tool1} ${src}/Velmora.Tool.cs KEY OPTIONS -target:exe -platform:x86)
  velmora_test_assembly(${tool2} ${src}/Velmora.Tool.cs KEY OPTIONS -target:exe -platform:x86 -define:SECOND)
  velmora_test_assembly(${module} ${src}/Velmora.Parts.cs OPTIONS -target:module)
  add_custom_command(OUTPUT ${large_source}
    COMMAND ${run_tool} large-source ${large_source} 2500
    DEPENDS ${tool})
  velmora_test_assembly(${large} ${large_source} KEY OPTIONS -target:library)
  add_custom_command(OUTPUT ${truncated} ${flipped}
    COMMAND ${run_tool} damage ${grid} ${truncated} ${flipped}
    DEPENDS ${tool} ${grid}
    COMMENT "Making damaged copies of a test assembly")

  # What mono's own runtime reads from the assemblies, for the tests to compare.
  set(readable ${grid} ${satellite} ${design} ${native32} ${native64} ${launcher} ${private} ${large}
               ${shared1} ${shared2} ${tool1} ${tool2})
  add_custom_command(OUTPUT ${identities}
    COMMAND ${run_tool} identities ${identities} ${readable}
    DEPENDS ${tool} ${readable}
    COMMENT "Reading the test assemblies' identities with mono")

  add_custom_target(velmora_test_assemblies DEPENDS ${readable} ${module} ${truncated} ${flipped} ${identities})

  file(CONFIGURE OUTPUT ${VELMORA_TEST_ASSEMBLY_INCLUDE_DIR}/support/test_assemblies.h CONTENT [[
// Generated by tests/support/assemblies/TestAssemblies.cmake: the .NET test
// assemblies compiled at build time, signed with a key made at build time.
#pragma once

namespace velmora::testing::assemblies {

inline constexpr const char* kFolder = "@out@";
inline constexpr const char* kGrid = "@grid@";            // signed AnyCPU library
inline constexpr const char* kGridGerman = "@satellite@";  // its "de" satellite
inline constexpr const char* kGridDesign = "@design@";    // design-time library
inline constexpr const char* kNative32 = "@native32@";    // -platform:x86
inline constexpr const char* kNative64 = "@native64@";    // -platform:x64
inline constexpr const char* kLauncher = "@launcher@";    // program, AnyCPU 32 bits preferred
inline constexpr const char* kPrivate = "@private@";      // no strong name
inline constexpr const char* kLarge = "@large@";          // wide heaps and coded indices
// One name, two versions (1.0.0.0 and 2.0.0.0): an AnyCPU library and an x86 program.
inline constexpr const char* kShared1 = "@shared1@";
inline constexpr const char* kShared2 = "@shared2@";
inline constexpr const char* kTool1 = "@tool1@";
inline constexpr const char* kTool2 = "@tool2@";
inline constexpr const char* kModule = "@module@";        // a module without assembly manifest
inline constexpr const char* kTruncated = "@truncated@";  // kGrid cut inside its metadata
inline constexpr const char* kFlipped = "@flipped@";      // kGrid with one metadata bit flipped
// "<path>|<full name>|<architecture>" lines, as mono's runtime reads them.
inline constexpr const char* kMonoIdentities = "@identities@";

}  // namespace velmora::testing::assemblies
]] @ONLY)
endfunction()
velmora_define_test_assemblies()

function(velmora_use_test_assemblies target)
  add_dependencies(${target} velmora_test_assemblies)
  target_include_directories(${target} PRIVATE ${VELMORA_TEST_ASSEMBLY_INCLUDE_DIR})
endfunction()
