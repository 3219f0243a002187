#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and the locale the Aseba tools that compile scripts need.
set -euo pipefail
# The runner's tests drive it with real clients: picocom, pyserial, tmux (with dash);
# the FAT layer's tests check it against mkfs.fat, mtools and fsck.fat; the
# Aseba node's tests use Debian's Aseba tools; the speaker's and the WAV
# player's tests make and measure sound with sox.
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev python3 python3-msgpack python3-serial picocom socat tmux dash
  dosfstools mtools aseba locales sox
  # The ways of looking at a run: the live view's HTTP and WebSocket library
  # (Boost.Beast), the path picture's PNG writer; their tests open the
  # results in GTKWave (under Xvfb), headless Chromium and matplotlib.
  libboost-dev libpng-dev gtkwave xvfb xauth chromium python3-websocket python3-matplotlib python3-pil)
# A swarm's robots as ranks of an MPI job (tarlo2-sim --swarm, its tests).
packages+=(openmpi-bin libopenmpi-dev)
# The STM32F407 image: the cross compiler with newlib and its C++ library;
# QEMU runs the image's tests on its STM32F405 machine.
packages+=(gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm)
# The co-processor model's camera images, read back by the tests with
# Python's PNG reader.
packages+=(python3-png)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null || true
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# asebamassloader and asebahttp abort without en_US.UTF-8.
if ! locale -a 2>/dev/null | grep -qx 'en_US.utf8'; then
  echo "generating the en_US.UTF-8 locale" >&2
  "${sudo_cmd[@]}" sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
  grep -qx 'en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
