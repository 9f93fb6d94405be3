# The Linux package: install rules for the product's programs and a .deb made from them by CPack
# (scripts/package.sh, or `cpack -G DEB` in a Linux build folder). Everything lands under one prefix:
#
#   lib/veskar/launcher                   the launcher; it carries the overlay program and unpacks it
#   lib/veskar/plugin/libVeskarPlugin.so  the shipped plugin, which the overlay installs into Mumble
#   bin/veskar                            a link to the launcher
#   share/applications/veskar.desktop     the desktop entry
#   share/icons/hicolor/<n>x<n>/apps/veskar.png
#
# The fonts come from Debian's fonts-inter (a dependency), where fontconfig finds them for every program.
# Only the rules of the "veskar" component go into the package, so other folders' install rules (if any
# appear) stay out of it.

if(NOT TARGET launcher OR NOT TARGET VeskarPlugin)
  return()  # a tree without the product's programs has nothing to package
endif()

include(GNUInstallDirs)
set(_pkg_lib "${CMAKE_INSTALL_LIBDIR}/veskar")
set(_pkg_src "${PROJECT_SOURCE_DIR}/packaging")
set(_pkg_bin "${CMAKE_BINARY_DIR}/packaging")

install(TARGETS launcher RUNTIME DESTINATION "${_pkg_lib}" COMPONENT veskar)
install(TARGETS VeskarPlugin LIBRARY DESTINATION "${_pkg_lib}/plugin" COMPONENT veskar)

# A relative link, so the tree works wherever it is unpacked; the launcher resolves its own path
# through /proc/self/exe, so it finds its attached data and its folder through the link as well.
file(MAKE_DIRECTORY "${_pkg_bin}")
file(RELATIVE_PATH _pkg_link_target "/${CMAKE_INSTALL_BINDIR}" "/${_pkg_lib}/launcher")
file(CREATE_LINK "${_pkg_link_target}" "${_pkg_bin}/veskar" SYMBOLIC)
install(FILES "${_pkg_bin}/veskar" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT veskar)

install(FILES "${_pkg_src}/veskar.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT veskar)

# The icons of the theme, taken from the largest image of the product's icon and scaled down.
set(_pkg_icon_sizes 16 24 32 48 64 128 256)
set(_pkg_icons)
foreach(size ${_pkg_icon_sizes})
  set(_png "${_pkg_bin}/icons/${size}x${size}/veskar.png")
  add_custom_command(OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_pkg_bin}/icons/${size}x${size}"
    COMMAND "${VESKAR_CONVERT}" "${VESKAR_ICON}[0]" -resize ${size}x${size} -strip "PNG32:${_png}"
    DEPENDS "${VESKAR_ICON}"
    VERBATIM)
  list(APPEND _pkg_icons "${_png}")
  install(FILES "${_png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          COMPONENT veskar)
endforeach()
add_custom_target(veskar_package_icons ALL DEPENDS ${_pkg_icons})
add_dependencies(veskar_package_icons veskar_icon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskar)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Veskar team")
set(CPACK_PACKAGE_CONTACT "Veskar team <packages@veskar.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mumble overlay that shows who is talking above your game")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};veskar;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION "Veskar lists the people of your Mumble channel and those talking elsewhere \
in a small window that stays above the game, and lets you mute a person or change his volume for yourself. \
It installs its plugin into Mumble 1.5 on its own: start Veskar, then restart Mumble.")
# The dependencies come from one dpkg-shlibdeps run over every program the package carries, the overlay
# program inside the launcher included (CPack's own run would not see that one, and two runs would
# name the same libraries twice): packaging/shlibs.cmake, read by CPack when it makes the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-inter")
# Mumble itself; faces for the scripts Inter lacks, which fontconfig falls back to; the music's decoders
# (base and good: Ogg Vorbis, Opus, FLAC, WAV, MP3; libav: the AAC inside the M4A files clans upload).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "mumble (>= 1.5), fonts-noto-cjk, fonts-noto-color-emoji, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake"
  CONTENT "set(VESKAR_PACKAGE_PROGRAMS \"$<TARGET_FILE:launcher>;$<TARGET_FILE:VeskarPlugin>;$<TARGET_FILE:${VESKAR_PAYLOAD_MAIN_TARGET}>\")
include(\"${_pkg_src}/shlibs.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
include(CPack)

# The package built, read and installed into private folders; the installed launcher run with a
# private home until the overlay has put the plugin into Mumble's folder. A sanitizer build would
# package its runtime's libraries, which says nothing about the product, so it is left to the plain build.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME Package.DebInstallsAndDeploysThePlugin
           COMMAND bash "${_pkg_src}/tests/package_test.sh" "${CMAKE_BINARY_DIR}" "${PROJECT_VERSION}"
                   "$<TARGET_FILE:VeskarPlugin>")
  set_tests_properties(Package.DebInstallsAndDeploysThePlugin PROPERTIES TIMEOUT 90
                       PASS_REGULAR_EXPRESSION "all package checks passed")
endif()
