#!/usr/bin/env bash
# Installs the Debian packages the project needs; quiet and quick when they are all there.
set -euo pipefail
packages=(build-essential cmake g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
          qt6-base-dev qt6-serialport-dev libftp-dev python3-pyftpdlib iproute2 util-linux procps ccache curl
          man-db groff-base clang-format lintian libpcap-dev tshark pybind11-dev python3-dev python3-pytest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  # tshark asks whether ordinary users may capture; the answer is no, and it must not ask.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
