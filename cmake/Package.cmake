# The Debian package: `cpack --config BUILD/CPackConfig.cmake` (or `cmake --build BUILD
# --target package`) makes mivalto_<version>_<arch>.deb from the install rules, with the
# libraries' packages found by dpkg-shlibdeps. The Qt package that carries the plugins the
# program loads at run time (the X11 platform: libqt6gui6) is among them, as the program
# links that library; the Wayland platform plugin is a package of its own, which nothing the
# program links pulls in: without it a Wayland session with no XWayland cannot start it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mivalto)
set(CPACK_PACKAGE_VENDOR "Mivalto 项目组")
# The maintainer, with the address Debian requires; also the changelog's signature.
set(MIVALTO_MAINTAINER "Mivalto 项目组 <maintainers@mivalto.org>" CACHE STRING
  "The package's maintainer: a name and an e-mail address in angle brackets")
set(CPACK_PACKAGE_CONTACT "${MIVALTO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIVALTO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound recorder with waveform, spectrum and level meters")
# Lines under 80 characters, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION "Mivalto records from a capture device of PulseAudio or PipeWire into
automatically numbered WAV files, as plain PCM or converted on the fly to
A-law, mu-law, ADPCM, GSM 6.10 or MP3, and shows a waveform, a spectrum and
level meters while it records.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MIVALTO_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries dpkg-shlibdeps finds: a CJK font, without which every Chinese text is
# a row of boxes, and Qt's Wayland platform, without which a Wayland-only session cannot show
# the window. Recommended: xdg-open for the help page and the folder, a sound server.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pulseaudio | pipewire-pulse")

# The documents Debian asks of a package: the copyright, the changelog (a native package's,
# changelog.gz) and a manual page, compressed as dpkg does (gzip -9n: no name, no time).
include(GNUInstallDirs)
find_program(MIVALTO_GZIP gzip REQUIRED)
set(doc_dir ${CMAKE_BINARY_DIR}/doc)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/changelog.in ${doc_dir}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/mivalto.1 ${doc_dir}/mivalto.1 @ONLY)
add_custom_command(OUTPUT ${doc_dir}/changelog.gz ${doc_dir}/mivalto.1.gz
  COMMAND ${MIVALTO_GZIP} -9nkf ${doc_dir}/changelog ${doc_dir}/mivalto.1
  DEPENDS ${doc_dir}/changelog ${doc_dir}/mivalto.1)
add_custom_target(mivalto_docs ALL DEPENDS ${doc_dir}/changelog.gz ${doc_dir}/mivalto.1.gz)
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/copyright ${doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mivalto)
install(FILES ${doc_dir}/mivalto.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
include(CPack)
