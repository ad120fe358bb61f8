# The Debian package: `cpack --config BUILD/CPackConfig.cmake` (or `cmake --build BUILD
# --target package`) makes mivalto_<version>_<arch>.deb from the install rules, with the
# libraries' packages found by dpkg-shlibdeps. The Qt package that carries the plugins the
# program loads at run time (the X11 platform: libqt6gui6) is among them, as the program
# links that library.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mivalto)
set(CPACK_PACKAGE_VENDOR "Mivalto 项目组")
set(CPACK_PACKAGE_CONTACT "Mivalto 项目组")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound recorder with waveform, spectrum and level meters")
set(CPACK_PACKAGE_DESCRIPTION "Mivalto records from a capture device of PulseAudio or PipeWire into
automatically numbered WAV files, as plain PCM or converted on the fly to A-law, mu-law,
ADPCM, GSM 6.10 or MP3, and shows a waveform, a spectrum and level meters while it records.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MIVALTO_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Chinese texts need a CJK font; the help page and the folder open with xdg-open; a
# sound server to record from.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, xdg-utils, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
include(CPack)
