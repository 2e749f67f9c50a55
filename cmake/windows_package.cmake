# cpack (ZIP): the four .exe files, the manual pages as text with CR LF
# line ends, and the licence, in one folder.
install(TARGETS quote-linker reply-linker link-clearer msg-threads RUNTIME DESTINATION .)
# The licence with CR LF line ends too, for Notepad.
set(MSGLINKS_LICENSE_TEXT ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
add_custom_command(OUTPUT ${MSGLINKS_LICENSE_TEXT}
                   COMMAND sed -e "s/$/\\r/" ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE > ${MSGLINKS_LICENSE_TEXT}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE VERBATIM)
add_custom_target(licence_text ALL DEPENDS ${MSGLINKS_LICENSE_TEXT})
install(FILES ${MSGLINKS_LICENSE_TEXT} DESTINATION .)

find_program(MSGLINKS_MANDOC mandoc)
find_program(MSGLINKS_GROFF groff)
if(MSGLINKS_MANDOC)
  set(render ${MSGLINKS_MANDOC} -Tascii)
elseif(MSGLINKS_GROFF)
  set(render ${MSGLINKS_GROFF} -man -Tascii -P-c)
endif()
if(render)
  set(MSGLINKS_TEXT_PAGES)
  foreach(page IN LISTS MSGLINKS_MANUAL_PAGES)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.txt)
    # Overstrike (bold, underline) dropped, each line ended with CR LF.
    add_custom_command(OUTPUT ${text}
                       COMMAND ${render} ${source} | sed -e "s/.\\x08//g" -e "s/$/\\r/" > ${text}
                       DEPENDS ${source} VERBATIM)
    list(APPEND MSGLINKS_TEXT_PAGES ${text})
  endforeach()
  add_custom_target(manual_pages ALL DEPENDS ${MSGLINKS_TEXT_PAGES})
  install(FILES ${MSGLINKS_TEXT_PAGES} DESTINATION .)
else()
  message(STATUS "neither mandoc nor groff: the zip goes without its manual pages")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME msglinks-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
