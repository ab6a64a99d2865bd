# Adds the program resources to an executable after it is linked: the 7-Zip
# plug-in as RCDATA 6 and the string table, in the ELF section ".velmora.res".
set(VELMORA_SEVENZIP_PLUGIN_FILE "/usr/lib/p7zip/7z.so" CACHE FILEPATH "7-Zip plug-in carried as RCDATA 6")
find_program(VELMORA_OBJCOPY NAMES objcopy REQUIRED)

function(velmora_embed_resources target)
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/${target}.velmora-res.bin)
  add_dependencies(${target} velmora-res)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:velmora-res> ${blob}
            --rcdata 6 ${VELMORA_SEVENZIP_PLUGIN_FILE}
            --string 100 "License Agreement"
            --string 101 "Demo Source Code"
            --string 102 "Tools"
    COMMAND ${VELMORA_OBJCOPY} --remove-section=.velmora.res
            --add-section .velmora.res=${blob}
            --set-section-flags .velmora.res=contents,readonly
            $<TARGET_FILE:${target}>
    COMMENT "Adding resources to ${target}"
    VERBATIM)
endfunction()
