#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need, if missing.
set -euo pipefail

packages=(
    build-essential ccache cmake pkg-config clang libclang-rt-14-dev clang-format clang-tidy
    libgtest-dev libgmock-dev libbenchmark-dev
    libgtk-3-dev libgtk-3-bin libplist-dev libpng-dev zlib1g-dev libexpat1-dev libncurses-dev
    nlohmann-json3-dev
    xvfb xauth dbus dbus-x11 at-spi2-core python3 python3-gi python3-pyatspi gir1.2-atspi-2.0
    gir1.2-gtk-3.0
    imagemagick tmux ncompress time
    gettext locales librsvg2-bin scdoc
    debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The German whole-program check runs in this locale.
if ! locale -a | grep -qx 'de_DE.utf8'; then
    echo "Generating the locale de_DE.UTF-8"
    $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi
