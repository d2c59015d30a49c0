#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Safe to run again: with everything present it changes nothing and asks no registry.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev openssl libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev brotli libbrotli-dev
  xvfb xauth dbus-x11 x11-utils imagemagick python3
  chromium  # the page's browser tests drive it through playwright-core, which downloads no browser
  afl++  # drives the fuzz targets (make fuzz, and briefly in make test)
)

# The Vulkan build of llama-server (make build LLAMA_VULKAN=ON) needs the Vulkan headers and a shader
# compiler; the portable build's test (LLAMA_PORTABLE=ON) runs it on qemu-user's emulated processor.
for option in "$@"; do
  case "$option" in
    --vulkan) packages+=(libvulkan-dev glslc spirv-headers) ;;
    --portable) packages+=(qemu-user) ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done

# Node.js runs the schema and page checks. The machines here come with Node.js 20; elsewhere Debian's own
# (18) serves.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
