#!/usr/bin/env bash
# Installs every Debian and npm package the project needs to build, run and test; quick when all are present.
#   scripts/install-deps.sh [--tests | --bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libfontconfig-dev nlohmann-json3-dev libbrotli-dev libssl-dev
    # the music service: storage, HTTP (Boost.Beast and Asio), password hashing, checking uploads are MP3
    libsqlite3-dev libboost1.81-dev libargon2-dev libmpg123-dev zlib1g-dev
    # the music service's PostgreSQL backend, for several instances on one database
    libpq-dev
    # playing MP3 in the web view
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
    # making the demo house set
    sox lame
    # the transport and lock symbols of the player (⏮ ⏭ 🔒)
    fonts-noto-color-emoji
    # the icons drawn at every size at build time; file is what cpack reads the packages' library dependencies with
    librsvg2-bin file
)
test_packages=(
    clang clang-format clang-tidy libclang-rt-14-dev libgtest-dev
    # the music service's HTTP tests talk to it through another library's client
    libcpp-httplib-dev
    # a throwaway PostgreSQL cluster for the music service's storage and HTTP tests against that backend
    postgresql-15
    # the music service's two-instance test runs the shipped nginx configuration in front of them (and its benchmark
    # compares the service with nginx serving the same bytes)
    nginx-light
    # the player's window read as a screen reader reads it (WebKit's AT-SPI bridge)
    at-spi2-core python3-gi gir1.2-atspi-2.0
    xvfb xauth dbus dbus-x11 openbox xdotool x11-utils iproute2 imagemagick webkit2gtk-driver chromium curl
    # the desktop's media controls, driven from the end-to-end tests
    playerctl
    # checking what is installed and packaged: the desktop files, the AppStream data, the Debian packages
    desktop-file-utils appstream lintian
)
if [[ ${1:-} == --tests ]]; then
    packages+=("${test_packages[@]}")
elif [[ ${1:-} == --bench ]]; then
    # The benchmarks drive the same programs as the tests, and besides: the music service's load generator, the
    # start-up timer and the X library its first-paint probe reads pixels with.
    packages+=("${test_packages[@]}" wrk bc hyperfine libx11-dev)
fi
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm packages exactly as locked; skipped when node_modules was installed from this very lock file.
cd "$root/ui"
lock=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ $(cat node_modules/.installed-from-lock 2>/dev/null) != "$lock" ]]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$lock" >node_modules/.installed-from-lock
fi
