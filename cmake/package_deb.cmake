# The Linux package: "cpack -G DEB" in a build folder makes veskar_<version>_<arch>.deb holding the
# launcher as /usr/bin/veskar (it unpacks the overlay and the plugin per user, as on Windows), a desktop
# entry and the icon in the freedesktop theme folders. The faces come from Debian's own font packages, which
# the window finds through fontconfig; the launcher's libraries' packages come from dpkg-shlibdeps.
if(NOT TARGET launcher)
  return()
endif()

include(GNUInstallDirs)
install(PROGRAMS "$<TARGET_FILE:launcher>" DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME veskar)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/veskar.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon's sizes for the theme, taken from the icon group the launcher build draws.
set(_icons)
foreach(size 256 128 64 48 32)
  set(_png "${CMAKE_BINARY_DIR}/packaging/icons/${size}/veskar.png")
  add_custom_command(OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging/icons/${size}"
    COMMAND "${VESKAR_CONVERT}" "${VESKAR_ICON}[0]" -resize ${size}x${size} "${_png}"
    DEPENDS "${VESKAR_ICON}"
    VERBATIM)
  list(APPEND _icons "${_png}")
  install(FILES "${_png}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(veskar_package_icons ALL DEPENDS ${_icons})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskar)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Veskar")
set(CPACK_PACKAGE_CONTACT "Veskar <veskar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mumble overlay: who talks in your channel, above your game")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The overlay travels inside the launcher's attached data, where dpkg-shlibdeps cannot see it: the
# libraries its window links are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-inter, libcairo2, libpangocairo-1.0-0, libpangoft2-1.0-0, libfontconfig1, libglib2.0-0, libx11-6, libx11-xcb1, libxcb1, libxfixes3, libxrandr2, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mumble, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_STRIP_FILES ON)
include(CPack)

add_test(NAME package.DebInstallsItsFilesIntoACleanFolder
         COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/tests/deb_package_test.sh" "${CMAKE_BINARY_DIR}")
set_tests_properties(package.DebInstallsItsFilesIntoACleanFolder PROPERTIES TIMEOUT 300)
