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
# FFmpeg's libraries are opened when a format first needs them (platform/AvLibraries), not
# linked, so dpkg-shlibdeps does not see them: their packages are named as it would name
# them, from the shlibs of the packages that hold them here. The sonames are listed in the
# build for the package's test.
set(MIVALTO_OPENED_LIBRARIES "")
set(opened_depends "")
foreach(lib libavutil libswresample libavcodec libavformat)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_${lib}_VERSION}")
  set(soname "${lib}.so.${major}")
  list(APPEND MIVALTO_OPENED_LIBRARIES "${soname}")
  find_file(path_${lib} NAMES ${soname} NO_CACHE
    PATHS ${FFMPEG_LIBRARY_DIRS} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib /lib
    NO_DEFAULT_PATH)
  set(package "")
  set(depend "")
  if(path_${lib})
    file(REAL_PATH "${path_${lib}}" real)
    string(REGEX REPLACE "^/usr" "" bare "${real}")
    execute_process(COMMAND dpkg-query -S "${path_${lib}}" "${real}" "${bare}" "/usr${bare}"
      OUTPUT_VARIABLE owners ERROR_QUIET)
    string(REGEX MATCH "^([^:, ]+)(:[a-z0-9]+)?:" owner "${owners}")
    set(package "${CMAKE_MATCH_1}")
    if(package)
      execute_process(COMMAND dpkg-query --control-path "${package}${CMAKE_MATCH_2}" shlibs
        OUTPUT_VARIABLE shlibs_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(shlibs_file AND EXISTS "${shlibs_file}")
        file(STRINGS "${shlibs_file}" line REGEX "^${lib} ${major} ")
        string(REGEX REPLACE "^${lib} ${major} " "" depend "${line}")
      endif()
    endif()
  endif()
  if(NOT depend AND package)
    set(depend "${package}")
  endif()
  if(NOT depend)
    message(STATUS "The package of ${soname} is unknown here: the Debian package will not depend on it")
  else()
    list(APPEND opened_depends "${depend}")
  endif()
endforeach()
list(JOIN opened_depends ", " opened_depends)
if(opened_depends)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${opened_depends}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/opened-libraries.txt "")
foreach(soname IN LISTS MIVALTO_OPENED_LIBRARIES)
  file(APPEND ${CMAKE_BINARY_DIR}/opened-libraries.txt "${soname}\n")
endforeach()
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
