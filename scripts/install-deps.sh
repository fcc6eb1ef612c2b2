#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration
# need, when any is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libplist-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-dev nlohmann-json3-dev
  libfuse3-dev fuse3 procps python3 openssl libssl-dev
  clang-14 lld-14 llvm-14 libc++-14-dev libc++abi-14-dev ccache strace lld
  desktop-file-utils libglib2.0-bin python3-gi systemd e2fsprogs mount
  faketime
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
