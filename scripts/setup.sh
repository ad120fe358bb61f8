# Sourced by run.sh and test.sh: installs the Debian packages that are missing.
# Quick when everything is there: dpkg is asked, apt only when something lacks.
MIVALTO_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-private-dev libpulse-dev libxcb1-dev libxcb-shm0-dev libwayland-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libmp3lame-dev libgsm1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  pulseaudio pulseaudio-utils sox libsox-fmt-pulse ffmpeg fonts-wqy-microhei xvfb xauth
  pipewire pipewire-pulse wireplumber dbus
  trayer xdotool x11-utils dbus-daemon desktop-file-utils appstream dpkg-dev
  file lintian qt6ct at-spi2-core python3-pyatspi
  xfce4-panel xfconf python3-dbus weston qt6-wayland
  debootstrap
)

mivalto_setup() {
  local missing=()
  local p
  for p in "${MIVALTO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
