#!/usr/bin/env bash
# 32-bit little-endian ARM Linux: cross-build with Debian's arm-linux-gnueabi
# compiler, run every test under qemu-arm, then check the built library itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh
. scripts/linux-cross.sh

cross_linux_stage arm32 arm-linux-gnueabi armel ELF32 ARM
