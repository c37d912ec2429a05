# What `cmake --install` puts on a system, and the Debian package CPack makes of it
# (bash scripts/package.sh). Included last, once the program's target exists.
include(GNUInstallDirs)

set(DH_PACKAGE_NAME domain-hunter)
# The Debian revision: raised when the package changes but the program's version does not.
set(DH_DEBIAN_RELEASE 1)
# The project has no address of its own yet; whoever publishes the package sets theirs.
set(DH_PACKAGE_MAINTAINER "domain-hunter developers <domain-hunter@example.org>"
    CACHE STRING "The package's Maintainer field: Name <address>")
set(DH_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(DH_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
# GNUInstallDirs would name the folder after the CMake project, which has an underscore.
set(DH_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${DH_PACKAGE_NAME})
# Independent of the builder's umask; Debian wants 0755 folders.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_program(DH_GZIP gzip REQUIRED)
find_program(DH_RSVG_CONVERT rsvg-convert)

# Debian wants the manual page and the changelog compressed, without a name or time stamp inside
# (-n), so that two builds of the same sources give the same bytes.
configure_file(${DH_PACKAGING_DIR}/domain-hunter.1.in ${DH_PACKAGING_OUT}/domain-hunter.1 @ONLY)
configure_file(${DH_PACKAGING_DIR}/changelog ${DH_PACKAGING_OUT}/changelog.Debian @ONLY)
set(dh_package_data)
foreach(name domain-hunter.1 changelog.Debian)
  add_custom_command(
    OUTPUT ${DH_PACKAGING_OUT}/${name}.gz
    COMMAND ${DH_GZIP} -9 -n -c ${DH_PACKAGING_OUT}/${name} > ${DH_PACKAGING_OUT}/${name}.gz
    DEPENDS ${DH_PACKAGING_OUT}/${name}
    VERBATIM)
  list(APPEND dh_package_data ${DH_PACKAGING_OUT}/${name}.gz)
endforeach()

# The menus take the size nearest the one they draw: 48 px for a menu entry or a panel, 256 px
# for a launcher's grid; the scalable one where the desktop draws SVG.
set(DH_ICON_SIZES 48 256)
if(DH_RSVG_CONVERT)
  foreach(size ${DH_ICON_SIZES})
    add_custom_command(
      OUTPUT ${DH_PACKAGING_OUT}/icon-${size}/domain-hunter.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${DH_PACKAGING_OUT}/icon-${size}
      COMMAND ${DH_RSVG_CONVERT} --width ${size} --height ${size}
              --output ${DH_PACKAGING_OUT}/icon-${size}/domain-hunter.png
              ${DH_PACKAGING_DIR}/domain-hunter.svg
      DEPENDS ${DH_PACKAGING_DIR}/domain-hunter.svg
      VERBATIM)
    list(APPEND dh_package_data ${DH_PACKAGING_OUT}/icon-${size}/domain-hunter.png)
  endforeach()
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: the PNG icons are not installed")
endif()
add_custom_target(package-data ALL DEPENDS ${dh_package_data})

# The licence in Debian's machine-readable copyright format; the MIT text is called Expat there
# and its paragraph holds the terms alone, from "Permission" on.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE dh_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" dh_holder "${dh_license}")
set(dh_holder ${CMAKE_MATCH_1})
if(NOT dh_holder)
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) YEAR HOLDER\" line")
endif()
string(FIND "${dh_license}" "Permission" dh_terms)
string(SUBSTRING "${dh_license}" ${dh_terms} -1 dh_license)
string(REGEX REPLACE "\n+$" "" dh_license "${dh_license}")
string(REGEX REPLACE "\n\n" "\n.\n" dh_license "${dh_license}")
string(REGEX REPLACE "\n" "\n " dh_license "${dh_license}")
file(WRITE ${DH_PACKAGING_OUT}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${DH_PACKAGE_NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${dh_holder}\n"
     "License: Expat\n"
     " ${dh_license}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

install(TARGETS domain-hunter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install also drops the compilers' version notes, as Debian's own packages do.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/domain-hunter\")
    endif()")
endif()
install(FILES ${DH_PACKAGING_DIR}/domain-hunter.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${DH_PACKAGING_DIR}/domain-hunter.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
if(DH_RSVG_CONVERT)
  foreach(size ${DH_ICON_SIZES})
    install(FILES ${DH_PACKAGING_OUT}/icon-${size}/domain-hunter.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
install(FILES ${DH_PACKAGING_OUT}/domain-hunter.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${DH_PACKAGING_OUT}/copyright ${DH_PACKAGING_OUT}/changelog.Debian.gz
        DESTINATION ${DH_DOC_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/domain-hunter.ini.example)
  install(FILES ${PROJECT_SOURCE_DIR}/domain-hunter.ini.example DESTINATION ${DH_DOC_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DH_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "the domain-hunter developers")
set(CPACK_PACKAGE_CONTACT "${DH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collect expired domain names, check availability and filing")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Domain hunter gathers recently expired domain names from a registrar's"
  "listing, asks a reseller's endpoint which of them are free to register"
  "again, and looks the free ones up at an ICP-filing search site. The three"
  "jobs run from one window, or headless from the command line with one name"
  "per line in and out."
  ""
  "A built-in demonstration mode runs every job against fake endpoints on the"
  "loopback interface, without network access.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DH_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library link names them: the window's platform plugins, a font that
# has the window's Chinese text, and the certificate store every request is verified against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk, ca-certificates")
# Qt's own texts (the save dialog's, the message boxes') in the user's language; without them
# they are English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
