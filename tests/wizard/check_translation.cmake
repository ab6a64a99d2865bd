# Fails while a text of the wizard's code has no translation in a
# translation source, or the source keeps a text that the code no longer has:
# lupdate brings a copy of the source up to date with the code, and the copy
# must then have no unfinished and no vanished message.
#   cmake -D LUPDATE=... -D CODE=<wizard folder> -D TS=<file.ts> -D WORK=<folder> -P check_translation.cmake
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${TS} NAME)
configure_file(${TS} ${WORK}/${name} COPYONLY)
execute_process(
  COMMAND ${LUPDATE} -silent -locations none -tr-function-alias translate+=PageText ${CODE} -ts ${WORK}/${name}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lupdate failed: ${result}")
endif()
file(READ ${WORK}/${name} updated)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*<translation type=\"(unfinished|vanished|obsolete)\"" problems
       "${updated}")
if(problems)
  string(REPLACE ";" "\n" problems "${problems}")
  message(FATAL_ERROR "${TS} is not up to date with the code:\n${problems}")
endif()
file(READ ${TS} committed)
string(REGEX MATCHALL "<message>" messages "${committed}")
list(LENGTH messages count)
message(STATUS "${name}: all ${count} texts translated")
