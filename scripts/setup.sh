#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Idempotent:
# apt-get runs only when a package is missing, and `apt-get update` only then.
set -euo pipefail

packages=(
  # build; the formatter is pinned to this release's version (scripts/test.sh checks with it)
  cmake ninja-build g++ pkg-config clang-format-14
  # tests
  libgtest-dev xvfb
  # pointer and key events for window tests
  xdotool
  # command lines; the MinGW-w64 cross-compile of the core and platform layer
  libcli11-dev g++-mingw-w64-x86-64
  # job files (patterns, Europe/Madrid time stamps); window titles and window adjustments
  libpcre2-dev tzdata libcctz-dev libx11-dev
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
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${missing[@]}"
