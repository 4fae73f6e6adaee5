# What `cmake --install` puts in place and the Debian package CPack builds from it: the client,
# the reference host (and the command-line client when it is built), a desktop entry and an
# icon. Included at the end of the top-level list, once every program target exists.
include(GNUInstallDirs)

set(quillon_programs quillon-tester quillon-host)
if(TARGET quillon-cli)
    list(APPEND quillon_programs quillon-cli)
endif()
install(TARGETS ${quillon_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/quillon-tester.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/quillon-tester.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(quillon_docdir ${CMAKE_INSTALL_DATADIR}/doc/quillon-tester)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${quillon_docdir})
# The manual the README links to, beside it so that its links hold.
file(GLOB quillon_manual ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${quillon_manual} DESTINATION ${quillon_docdir}/docs)
# The reference host's demo users, for trying it out (copy it and make it owner-only first).
install(FILES ${PROJECT_SOURCE_DIR}/tools/refhost/demo-users.txt
        DESTINATION ${quillon_docdir}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon-tester)
set(CPACK_PACKAGE_VENDOR "QuillonTester developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test client for a remote terminal service over TCP")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "QuillonTester logs in to a remote terminal service over TCP with a service name, user ID, "
    "password and optional encryption key, then works as a plain text terminal. The package "
    "also holds quillon-host, a reference host to test against.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QuillonTester developers <quillon-tester@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt and C++ libraries are found by dpkg-shlibdeps. The window's font is loaded at run time,
# so it is named here (Qt's X11 and offscreen platform plugins come with libqt6gui6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
include(CPack)
