# cpack -G DEB: a Debian package of the three programs and their pages.
include(GNUInstallDirs)
install(TARGETS quote-linker reply-linker link-clearer msg-threads
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages compressed as Debian wants them (gzip -9n: no name or
# time stamp, so the bytes are reproducible).
set(MSGLINKS_COMPRESSED)
foreach(page IN LISTS MSGLINKS_MANUAL_PAGES)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${source}.gz
                     COMMAND gzip -9nc ${source} > ${source}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND MSGLINKS_COMPRESSED ${source}.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${MSGLINKS_COMPRESSED})
install(FILES ${MSGLINKS_COMPRESSED} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
                   DEPENDS packaging/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog})
install(FILES packaging/copyright ${changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
# The extended description; cpack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "FidoNet-style message areas keep each message as a file N.MSG: a 190-byte
header in the FTS-0001 layout and the text. Two words of the header chain a
reply to the message it answers and a message to its first reply.
.
quote-linker sets those words for every message that quotes another, after
each toss; reply-linker sets them from the MSGID and REPLY kludges that
modern software writes, by quotation where a message has none; link-clearer
sets them all to zero; msg-threads shows the reply trees they describe.
reply-linker, link-clearer and msg-threads also take JAM and Squish message
bases, where they keep whole reply chains and reply lists. Only link words
are ever written.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the binaries themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
