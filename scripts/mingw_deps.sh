#!/usr/bin/env bash
# Builds the libraries of the Windows cross-build (MinGW-w64, x86_64, posix
# threads), static, from Debian's source packages, into a cache outside the
# clone that every clone and run of this machine shares:
#   mingw_deps.sh [PACKAGE...]
# PACKAGE is a Debian source package: pcre2 libjpeg-turbo libpng1.6 curl
# zxing-cpp zbar opencv (default: all; opencv brings its image libraries along).
# All static but ZBar, which is LGPL and so a DLL of its own (libzbar-0.dll).
# zlib is Debian's own MinGW build (libz-mingw-w64-dev, in the toolchain's root).
# Prints the install prefix; nothing else but failures. The build output goes to
# PACKAGE.log in the cache folder. The folder's name holds a key of the source
# versions, the MinGW packages and this script and the toolchain file, so any
# change of them builds a new prefix.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
toolchain="$root/cmake/mingw-w64.cmake"
all=(pcre2 libjpeg-turbo libpng1.6 curl zxing-cpp zbar opencv)
wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then wanted=("${all[@]}"); fi
for p in "${wanted[@]}"; do
  if [[ " ${all[*]} " != *" $p "* ]]; then
    echo "mingw_deps: unknown package '$p' (known: ${all[*]})" >&2
    exit 2
  fi
  # OpenCV reads JPEG and PNG through the libraries built here.
  if [ "$p" = opencv ]; then wanted=(libjpeg-turbo libpng1.6 "${wanted[@]}"); fi
done

zlib=/usr/x86_64-w64-mingw32/lib/libz.a
if [ ! -f "$zlib" ]; then
  echo "mingw_deps: $zlib is missing (package libz-mingw-w64-dev; run scripts/setup.sh)" >&2
  exit 1
fi
# The versions the archive offers (a new Debian upload changes the key before
# anything is fetched) and the installed compiler, runtime and zlib.
key="$( {
  apt-cache showsrc "${all[@]}" 2>/dev/null | grep -E '^(Package|Version):' || true
  dpkg-query -W gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
    libz-mingw-w64-dev 2>/dev/null || true
  cat "${BASH_SOURCE[0]}" "$toolchain"
} | sha256sum | cut -c1-16)"
cache="${CAMARALUMO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/camaralumo}/mingw-x86_64-$key"
prefix="$cache/install"

# A package counts as built only once its stamp exists, written after its whole
# install.
all_built() {
  local p
  for p in "${wanted[@]}"; do [ -f "$prefix/.built-$p" ] || return 1; done
}
if all_built; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$prefix"

# Unpacks the newest version of a source package that the mirror serves whole
# into $work/src (a mirror may lack some of the files of one version).
fetch() {
  local version
  for version in $(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu); do
    rm -rf "$work/src" && mkdir -p "$work/src"
    if (cd "$work/src" && apt-get source -q "$1=$version") >>"$log" 2>&1; then
      src=("$work/src"/*/)
      fetched="$version"
      return 0
    fi
  done
  echo "mingw_deps: apt-get source $1 failed (is there a deb-src entry? does the mirror hold its files?); see $log" >&2
  return 1
}

# The CMake options of each package on top of the common ones.
options() {
  case "$1" in
  pcre2)
    echo -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
      -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_UNICODE=ON
    ;;
  libjpeg-turbo)
    # SIMD through nasm; the TurboJPEG API is not used.
    echo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON
    ;;
  libpng1.6)
    echo -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DZLIB_LIBRARY="$zlib" \
      -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
    ;;
  opencv)
    local j=-DJPEG_LIBRARY_RELEASE="$prefix/lib/libjpeg.a" p="$prefix/lib/libpng16.a"
    # Only the camera view's modules. Debian's sources have no 3rdparty/ copies
    # and nothing may be downloaded, so every optional part is off unless it
    # comes from here. OpenCV looks for pthread.h only on Unix: told it is there
    # (winpthreads), its parallel_for_ runs on a thread pool, not serially.
    # No AVX: GCC cannot align the Win64 stack to 32 bytes, and AVX code
    # spilling to it crashes (GCC bug 54412). Cameras through DirectShow:
    # OpenCV 4.6's Media Foundation backend does not compile against MinGW-w64
    # 10's headers (shlwapi.h, its ComPtr's __uuidof). Plug-ins are DLLs that
    # this static build never has.
    echo -DBUILD_LIST=core,imgproc,imgcodecs,videoio,highgui -DBUILD_opencv_world=OFF \
      -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF \
      -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF \
      -DOPENCV_DOWNLOAD_TRIES_LIST= -DOPENCV_GENERATE_PKGCONFIG=OFF -DENABLE_PRECOMPILED_HEADERS=OFF \
      -DCPU_BASELINE=SSE3 "-DCPU_DISPATCH=SSE4_1;SSE4_2" \
      -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF -DBUILD_PNG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF \
      -DBUILD_OPENJPEG=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF -DBUILD_ITT=OFF \
      -DBUILD_IPP_IW=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_ADE=OFF -DWITH_OPENCL=OFF \
      -DWITH_TBB=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_PROTOBUF=OFF -DWITH_QUIRC=OFF \
      -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_OPENEXR=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF \
      -DWITH_JASPER=OFF -DWITH_OPENJPEG=OFF -DWITH_CAROTENE=OFF -DWITH_VTK=OFF -DWITH_QT=OFF \
      -DWITH_GTK=OFF -DWITH_OPENGL=OFF -DWITH_DIRECTX=OFF -DWITH_OBSENSOR=OFF -DWITH_CUDA=OFF \
      -DWITH_1394=OFF -DWITH_GPHOTO2=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_OPENVX=OFF \
      -DWITH_WIN32UI=ON -DWITH_DSHOW=ON -DWITH_MSMF=OFF -DVIDEOIO_ENABLE_PLUGINS=OFF \
      -DHIGHGUI_ENABLE_PLUGINS=OFF -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=ON \
      -DWITH_JPEG=ON -DWITH_PNG=ON "$j" -DJPEG_INCLUDE_DIR="$prefix/include" \
      -DPNG_LIBRARY_RELEASE="$p" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
      -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
    ;;
  zxing-cpp)
    echo -DBUILD_READERS=ON -DBUILD_WRITERS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BLACKBOX_TESTS=OFF \
      -DBUILD_UNIT_TESTS=OFF -DBUILD_PYTHON_MODULE=OFF -DBUILD_DEPENDENCIES=LOCAL
    ;;
  curl)
    # HTTP with Basic and Digest; TLS through Schannel. Nothing else.
    echo -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
      -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
      -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
      -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
      -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF
    ;;
  esac
}

# Changes to a package's sources before it is configured, each checked to
# apply whole (a new Debian version that moved them fails here, not later).
prepare() {
  case "$1" in
  curl)
    # Digest as curl computes it itself, as on Linux, rather than through the
    # Windows WDigest package that Schannel's SSPI would bring: Wine has none
    # (no Digest at all there) and it knows MD5 only. Five guards pick it.
    local s="${src[0]}" n
    n="$( {
      sed -n '/^struct digestdata {/,/^};/p' "$s/lib/urldata.h"
      cat "$s/lib/http_digest.c" "$s/lib/vauth/digest.c" "$s/lib/vauth/digest_sspi.c"
    } | grep -o 'defined(USE_WINDOWS_SSPI)' | wc -l)"
    if [ "$n" -ne 5 ]; then
      echo "mingw_deps: curl's Digest guards changed ($n found, 5 expected)" >&2
      return 1
    fi
    sed -i '/^struct digestdata {/,/^};/ s/defined(USE_WINDOWS_SSPI)/0/' "$s/lib/urldata.h"
    sed -i 's/defined(USE_WINDOWS_SSPI)/0/g' "$s/lib/http_digest.c" "$s/lib/vauth/digest.c" \
      "$s/lib/vauth/digest_sspi.c"
    ;;
  esac
}

# ZBar builds with autotools; its QR decoder only, as a DLL (the LGPL lets
# users replace it). Its text conversion needs iconv, which MinGW-w64 lacks:
# scripts/mingw/iconv converts through Windows code pages, compiled into the
# DLL. The DLL needs nothing but system DLLs: libgcc and winpthreads (whose
# clock_gettime ZBar's timer calls) are linked in.
install_zbar() {
  # Steps joined by &&: set -e does not act inside a function called before ||.
  local s="${src[0]}" b="$work/build" iconv="$root/scripts/mingw/iconv" cc=x86_64-w64-mingw32-gcc-posix
  local vars=(LTLIBICONV="$b/iconv_win32.lo" LDFLAGS="-static-libgcc -Wl,-Bstatic,-lwinpthread,-Bdynamic")
  mkdir -p "$b" "$work/iconv" &&
    # configure's iconv check links against an archive of it.
    $cc -O2 -c "$iconv/iconv.c" -o "$work/iconv/iconv.o" &&
    x86_64-w64-mingw32-ar rcs "$work/iconv/libiconv.a" "$work/iconv/iconv.o" &&
    (cd "$s" && autoreconf -fi) &&
    (cd "$b" && "$s/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" --enable-shared \
      --disable-static --enable-codes=qrcode --disable-video --disable-pthread --disable-doc \
      --disable-nls --without-x --without-xshm --without-xv --without-jpeg --without-imagemagick \
      --without-graphicsmagick --without-gtk --without-qt --without-python --without-java \
      --without-dbus --without-directshow CC=$cc CPPFLAGS="-I$iconv" LDFLAGS="-L$work/iconv") &&
    # Inside a shared library libtool takes only its own objects, so the DLL
    # gets iconv as one.
    (cd "$b" && ./libtool --tag=CC --mode=compile $cc -O2 -c "$iconv/iconv.c" -o iconv_win32.lo) &&
    make -C "$b" -j "$(nproc)" "${vars[@]}" &&
    make -C "$b" install DESTDIR="$work/stage" "${vars[@]}"
}

# Configures, builds and installs one package into a staging folder, copied
# into the prefix only when all of it succeeded; then stamps it.
build() {
  local p="$1" start=$SECONDS
  work="$cache/work/$p"
  log="$cache/$p.log"
  rm -rf "$work"
  mkdir -p "$work"
  : >"$log"
  fetch "$p" || return 1
  prepare "$p" || return 1
  if [ "$p" = zbar ]; then
    install_zbar >>"$log" 2>&1 || {
      echo "mingw_deps: building $p $fetched failed; see $log" >&2
      return 1
    }
  else
    # shellcheck disable=SC2046 # options() yields one word per option
    if ! {
      cmake -S "${src[0]}" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF $(options "$p") &&
        cmake --build "$work/build" -j "$(nproc)" &&
        DESTDIR="$work/stage" cmake --install "$work/build"
    } >>"$log" 2>&1; then
      echo "mingw_deps: building $p $fetched failed; see $log" >&2
      return 1
    fi
  fi
  # A file installed outside the prefix would be lost: refuse it.
  if [ -n "$(find "$work/stage" -type f -not -path "$work/stage$prefix/*")" ]; then
    echo "mingw_deps: $p installs files outside $prefix; see $log" >&2
    return 1
  fi
  cp -a "$work/stage$prefix/." "$prefix/" || return 1
  rm -rf "$work"
  echo "$fetched $((SECONDS - start))" >"$prefix/.built-$p"
}

# In the order of $all, which puts a library before its users; a failure skips
# the rest of that package only, and fails the run at the end.
failed=()
for p in "${all[@]}"; do
  if [[ " ${wanted[*]} " != *" $p "* ]] || [ -f "$prefix/.built-$p" ]; then continue; fi
  if [ "$p" = opencv ] && { [ ! -f "$prefix/.built-libjpeg-turbo" ] || [ ! -f "$prefix/.built-libpng1.6" ]; }; then
    failed+=("$p")
    continue
  fi
  # A lock per package: a second run waits for the package being built, looks
  # again, and does not wait for the others (PCRE2 alone while OpenCV builds).
  exec 9>"$cache/$p.lock"
  flock 9
  if [ ! -f "$prefix/.built-$p" ]; then build "$p" || failed+=("$p"); fi
  exec 9>&-
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "mingw_deps: not built: ${failed[*]}" >&2
  exit 1
fi
echo "$prefix"
