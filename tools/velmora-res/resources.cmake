# Adds the program resources to an executable after it is linked: the 7-Zip
# plug-in as RCDATA 6, the string table, and with WIZARD the wizard module as
# RCDATA 7 (without its debug sections) and its translations as RCDATA
# <lcid>, in the ELF section ".velmora.res". With SPLIT_DEBUG the debug
# information moves to <program>.debug next to it (found by debuggers through
# the program's debug link): packages carry the program without it.
set(VELMORA_SEVENZIP_PLUGIN_FILE "/usr/lib/p7zip/7z.so" CACHE FILEPATH "7-Zip plug-in carried as RCDATA 6")
set(VELMORA_WIZARD_TRANSLATIONS "" CACHE STRING
    "More wizard translations carried as RCDATA <lcid>: a list of LCID=FILE.qm (e.g. 1036=/path/wizard_fr.qm); the German texts (1031) are built from wizard/translations/wizard_de.ts")
find_program(VELMORA_OBJCOPY NAMES objcopy REQUIRED)

function(velmora_embed_resources target)
  cmake_parse_arguments(ARG "WIZARD;SPLIT_DEBUG" "" "" ${ARGN})
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/${target}.velmora-res.bin)
  set(wizard_commands)
  set(wizard_resources)
  # The resources are added after linking, so the program is linked again
  # whenever a file it carries changes; otherwise it keeps the old copy.
  set(carried ${VELMORA_SEVENZIP_PLUGIN_FILE} $<TARGET_FILE:velmora-res>)
  if(ARG_WIZARD)
    set(module ${CMAKE_CURRENT_BINARY_DIR}/${target}.wizard-module.so)
    set(wizard_commands COMMAND ${VELMORA_OBJCOPY} --strip-debug $<TARGET_FILE:VorivuvidERAZO> ${module})
    set(wizard_resources --rcdata 7 ${module})
    list(APPEND carried $<TARGET_FILE:VorivuvidERAZO>)
    # The wizard's own translations (wizard/CMakeLists.txt builds them),
    # unless the configuration names another file for the same language.
    set(translations ${VELMORA_WIZARD_TRANSLATIONS})
    if(NOT translations MATCHES "(^|;)1031=")
      list(APPEND translations "1031=${CMAKE_BINARY_DIR}/wizard/wizard_de.qm")
    endif()
    add_dependencies(${target} wizard_translations)
    foreach(translation ${translations})
      string(REPLACE "=" ";" parts ${translation})
      list(GET parts 0 lcid)
      list(GET parts 1 file)
      list(APPEND wizard_resources --rcdata ${lcid} ${file})
      list(APPEND carried ${file})
    endforeach()
    add_dependencies(${target} VorivuvidERAZO)
  endif()
  set(split_commands)
  if(ARG_SPLIT_DEBUG)
    set(split_commands
      COMMAND ${VELMORA_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${VELMORA_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
              $<TARGET_FILE:${target}>)
  endif()
  add_dependencies(${target} velmora-res)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${carried})
  add_custom_command(TARGET ${target} POST_BUILD
    ${wizard_commands}
    COMMAND $<TARGET_FILE:velmora-res> ${blob}
            --rcdata 6 ${VELMORA_SEVENZIP_PLUGIN_FILE}
            ${wizard_resources}
            --string 100 "License Agreement"
            --string 101 "Demo Source Code"
            --string 102 "Tools"
    COMMAND ${VELMORA_OBJCOPY} --remove-section=.velmora.res
            --add-section .velmora.res=${blob}
            --set-section-flags .velmora.res=contents,readonly
            $<TARGET_FILE:${target}>
    ${split_commands}
    COMMENT "Adding resources to ${target}"
    VERBATIM)
endfunction()
