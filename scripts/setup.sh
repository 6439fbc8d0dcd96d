#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Idempotent:
# apt-get runs only when a package is missing, and `apt-get update` only then.
set -euo pipefail

packages=(
  # build; the formatter is pinned to this release's version (scripts/test.sh checks with it);
  # ccache lets a clean clone and the several build folders share compiled objects
  cmake ninja-build g++ pkg-config clang-format-14 ccache
  # tests
  libgtest-dev xvfb
  # pointer and key events for window tests
  xdotool
  # the script tests: frames fetched from the simulated camera (curl), JSON and
  # the package's zip and AVI read by python3
  curl python3
  # command lines; the MinGW-w64 cross-build and Wine, which runs its tests;
  # dpkg-dev unpacks the Debian sources of its libraries, googletest
  # holds GoogleTest's sources
  libcli11-dev g++-mingw-w64-x86-64 wine64 dpkg-dev googletest
  # for the Windows libraries (scripts/mingw_deps.sh): Debian's own Windows
  # zlib, the assembler of libjpeg-turbo's SIMD code, and the tools that
  # generate ZBar's configure script (autopoint: its gettext macros)
  libz-mingw-w64-dev nasm autoconf automake libtool autopoint
  # the 32-bit CNC bridge's cross compiler
  g++-mingw-w64-i686
  # job files (patterns, Europe/Madrid time stamps); window titles, their owners
  # (X-Resource) and window adjustments
  libpcre2-dev tzdata libcctz-dev libx11-dev libxres-dev
  # log message formatting
  libfmt-dev
  # CNC link (bridge protocol)
  nlohmann-json3-dev
  # circle detection, overlays, camera windows, capture backends
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-highgui-dev
  libopencv-videoio-dev libcurl4-openssl-dev
  # the QR benchmark's reference (OpenCV's QR detector)
  libopencv-objdetect-dev
  # simulated network camera (GStreamer RTSP server, QR codes) and parser fuzzing
  # ZBar: the Windows build's QR decoder, tested natively as well
  libzbar-dev
  libglib2.0-dev libzxing-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # a multipart JPEG stream of GStreamer's own for the camera view's tests
  gstreamer1.0-tools
  # a window manager, its close request and the root window's properties, so the
  # camera view's tests close the window as the operator does
  openbox wmctrl x11-utils
  clang libclang-rt-14-dev
  # the configurator's window
  qt6-base-dev
  # instruction counts of the configurator's start (bench/configurator_bench/start_instructions.sh)
  valgrind
)

# PCRE2 for the cross-build comes from Debian's source package, so apt needs a
# deb-src entry beside each Debian deb entry. Added once, in a file of our own.
deb_src_list=/etc/apt/sources.list.d/camaralumo-deb-src.sources
need_update=0
if ! apt-cache showsrc pcre2 2>/dev/null | grep '^Package: pcre2' >/dev/null; then
  need_update=1
  if [ ! -e "$deb_src_list" ] && [ ! -e "${deb_src_list%.sources}.list" ]; then
    SUDO_TEE="tee"
    if [ "$(id -u)" -ne 0 ]; then SUDO_TEE="sudo tee"; fi
    # deb822 entries (*.sources) and one-line entries (sources.list) each get
    # their deb-src twin in a file of the same format.
    deb822="$(for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] && [ "$f" != "$deb_src_list" ] && cat "$f" && echo
    done | awk -v RS= '/(^|\n)URIs:[^\n]*debian/ && /(^|\n)Types:[^\n]*deb( |$|\n)/ \
      && !/(^|\n)Types:[^\n]*deb-src/ { sub(/Types:[^\n]*/, "Types: deb-src"); print; print "" }')"
    one_line="$( { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
      sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p')"
    if [ -n "$deb822" ]; then printf '%s\n' "$deb822" | $SUDO_TEE "$deb_src_list" >/dev/null; fi
    if [ -n "$one_line" ]; then
      printf '%s\n' "$one_line" | $SUDO_TEE "${deb_src_list%.sources}.list" >/dev/null
    fi
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ "$need_update" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get install -y -q "${missing[@]}"
fi
