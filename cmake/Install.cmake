# What `cmake --install` puts in place, and the Debian packages CPack builds from it (cpack -G DEB
# in build/): one package per part, so that a monitoring server takes quillon-cli without Qt and
# a Locust worker takes the library and the Python package without the window.
#
#   quillon-cli             the command-line client (no Qt)
#   quillon-host            the reference host, with a systemd unit and its own system user
#   quillon-tester          the window, with its desktop entry and icon
#   libquillon0             libquillon.so.0, the login protocol behind a C interface
#   libquillon-dev          its header, the .so link and quillon.pc
#   python3-quillon-locust  the Locust user, in the system's Python path
#
# Each package carries the copyright file and the changelog (packaging/), the programs and the
# library's header their manual pages (man/, written in roff). Included at the end of the
# top-level list, once every target exists.
include(GNUInstallDirs)

# Libraries in the multiarch folder, as Debian has them (/usr/lib/x86_64-linux-gnu).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(quillon_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
    set(quillon_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
set(quillon_pkgdir ${PROJECT_SOURCE_DIR}/packaging)
set(quillon_gendir ${PROJECT_BINARY_DIR}/packaging)

# Manual pages and the changelog go in gzip -9n (no name, no time stamp: the same bytes from
# every build).
set(quillon_pages quillon-cli.1 quillon-host.1 quillon-tester.1 quillon.3)
set(quillon_gz_files)
foreach(page ${quillon_pages})
    add_custom_command(OUTPUT ${quillon_gendir}/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${quillon_gendir}
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${quillon_gendir}/${page}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
    list(APPEND quillon_gz_files ${quillon_gendir}/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${quillon_gendir}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quillon_gendir}
    COMMAND gzip -9n -c ${quillon_pkgdir}/changelog > ${quillon_gendir}/changelog.Debian.gz
    DEPENDS ${quillon_pkgdir}/changelog VERBATIM)
list(APPEND quillon_gz_files ${quillon_gendir}/changelog.Debian.gz)
add_custom_target(quillon_package_files ALL DEPENDS ${quillon_gz_files})

# pkg-config finds the prefix from where quillon.pc lies, so one file serves /usr and
# /usr/local alike.
file(RELATIVE_PATH quillon_pc_up /${quillon_libdir}/pkgconfig /)
string(REGEX REPLACE "/$" "" quillon_pc_up "${quillon_pc_up}")
set(quillon_pc_prefix "\${pcfiledir}/${quillon_pc_up}")
set(quillon_pc_libdir ${quillon_libdir})
configure_file(${quillon_pkgdir}/quillon.pc.in ${quillon_gendir}/quillon.pc @ONLY)

# The copyright file and the changelog, in each package's own doc folder.
function(quillon_package_docs component package)
    install(FILES ${quillon_pkgdir}/copyright ${quillon_gendir}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    if(EXISTS ${quillon_pkgdir}/lintian/${package})
        install(FILES ${quillon_pkgdir}/lintian/${package}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
    endif()
endfunction()
set(quillon_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(quillon_man1 ${CMAKE_INSTALL_MANDIR}/man1)

# ---- quillon-cli ----
if(TARGET quillon-cli)
    install(TARGETS quillon-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
    install(FILES ${quillon_gendir}/quillon-cli.1.gz DESTINATION ${quillon_man1} COMPONENT cli)
    install(FILES ${quillon_pkgdir}/completion/quillon-cli DESTINATION ${quillon_completions}
            COMPONENT cli)
    quillon_package_docs(cli quillon-cli)
endif()

# ---- quillon-host ----
install(TARGETS quillon-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(FILES ${quillon_gendir}/quillon-host.1.gz DESTINATION ${quillon_man1} COMPONENT host)
install(FILES ${quillon_pkgdir}/completion/quillon-host DESTINATION ${quillon_completions}
        COMPONENT host)
# The systemd unit and the options file live outside the prefix, where Debian has them.
install(FILES ${quillon_pkgdir}/quillon-host.service DESTINATION /lib/systemd/system
        COMPONENT host)
install(FILES ${quillon_pkgdir}/quillon-host.default DESTINATION /etc/default
        RENAME quillon-host COMPONENT host)
install(DIRECTORY DESTINATION /etc/quillon-host COMPONENT host)
# The demo users, for trying it out: a copy of one's own is needed (install -m 600), or a new
# file from quillon-host --init-users.
install(FILES ${PROJECT_SOURCE_DIR}/tools/refhost/demo-users.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon-host/examples COMPONENT host)
quillon_package_docs(host quillon-host)

# ---- quillon-tester (the window) ----
install(TARGETS quillon-tester RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tester)
install(FILES ${quillon_gendir}/quillon-tester.1.gz DESTINATION ${quillon_man1} COMPONENT tester)
install(FILES ${PROJECT_SOURCE_DIR}/data/quillon-tester.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tester)
install(FILES ${PROJECT_SOURCE_DIR}/data/quillon-tester.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tester)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon-tester COMPONENT tester)
quillon_package_docs(tester quillon-tester)

# ---- libquillon0 and libquillon-dev ----
install(TARGETS quillon
        LIBRARY DESTINATION ${quillon_libdir} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/quillon.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${quillon_gendir}/quillon.pc DESTINATION ${quillon_libdir}/pkgconfig COMPONENT dev)
install(FILES ${quillon_gendir}/quillon.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
quillon_package_docs(lib libquillon0)
quillon_package_docs(dev libquillon-dev)

# ---- python3-quillon-locust ----
install(DIRECTORY ${PROJECT_SOURCE_DIR}/contrib/locust/quillon_locust
        DESTINATION lib/python3/dist-packages COMPONENT locust
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
quillon_package_docs(locust python3-quillon-locust)

# ---- The Debian packages ----
set(quillon_version ${PROJECT_VERSION})
set(quillon_release 1)
set(quillon_full_version ${quillon_version}-${quillon_release})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon-tester)
set(CPACK_PACKAGE_VENDOR "QuillonTester maintainers")
set(CPACK_PACKAGE_VERSION ${quillon_version})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The unit and the options file have absolute places: the staging folder takes them as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli host tester lib dev locust)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${quillon_release})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QuillonTester maintainers <maintainers@quillon-tester.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library dependencies come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quillon-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "command-line client for the Quillon terminal service
quillon-cli logs in to a host of the Quillon terminal service over TCP as the
QuillonTester window does, without a window and without Qt: `check` is a
monitoring plugin for Nagios, Icinga 2 and Naemon, `connect` relays a session
like netcat, and `load` runs many logins at once.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME quillon-host)
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
    "${quillon_pkgdir}/quillon-host/postinst;${quillon_pkgdir}/quillon-host/prerm"
    "${quillon_pkgdir}/quillon-host/postrm;${quillon_pkgdir}/quillon-host/conffiles")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_COMPONENT_HOST_DESCRIPTION
    "reference host for the Quillon terminal service
quillon-host answers service requests, sends a key delta on services with a
key, checks logins against a users file and then runs a small line shell.
A systemd unit runs it as its own system user once /etc/quillon-host/users
exists (quillon-host --init-users makes one).")

set(CPACK_DEBIAN_TESTER_PACKAGE_NAME quillon-tester)
set(CPACK_DEBIAN_TESTER_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_COMPONENT_TESTER_DESCRIPTION
    "test client window for the Quillon terminal service
QuillonTester logs in to a remote terminal service over TCP with a service
name, user ID, password and optional encryption key, reports each step of
the login, and then works as a plain text terminal.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libquillon0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The shlibs file for the packages built against it; the loader cache is refreshed by the
# ldconfig trigger instead of scripts that call ldconfig (CPack writes those only when the
# package brings no scripts of its own).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    "${quillon_pkgdir}/libquillon0/triggers;${quillon_pkgdir}/libquillon0/postinst"
    "${quillon_pkgdir}/libquillon0/postrm")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_COMPONENT_LIB_DESCRIPTION
    "login protocol of the Quillon terminal service (C library)
libquillon drives one login of the Quillon terminal service per session
object: the caller owns the connection and the clock, the library judges
the replies, agrees the session key and encrypts the session that follows.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquillon-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libquillon0 (= ${quillon_full_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "login protocol of the Quillon terminal service (development files)
The header quillon.h, the link to libquillon.so, the pkg-config file
quillon.pc and the manual page quillon(3), for building programs against
libquillon.")

set(CPACK_DEBIAN_LOCUST_PACKAGE_NAME python3-quillon-locust)
set(CPACK_DEBIAN_LOCUST_PACKAGE_SECTION python)
set(CPACK_DEBIAN_LOCUST_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_LOCUST_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LOCUST_PACKAGE_CONTROL_EXTRA
    "${quillon_pkgdir}/python3-quillon-locust/postinst"
    "${quillon_pkgdir}/python3-quillon-locust/prerm")
set(CPACK_DEBIAN_LOCUST_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
string(CONCAT CPACK_DEBIAN_LOCUST_PACKAGE_DEPENDS
    "python3:any, python3-locust, python3-cffi, python3-gevent, "
    "libquillon0 (>= ${quillon_full_version})")
set(CPACK_COMPONENT_LOCUST_DESCRIPTION
    "Locust user for load tests of the Quillon terminal service
The quillon_locust package gives Locust a User whose sessions log in to a
Quillon host through libquillon on gevent sockets, each step reported as a
Locust request, for load tests from one machine or many workers.")
include(CPack)
