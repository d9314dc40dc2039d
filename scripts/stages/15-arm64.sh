#!/usr/bin/env bash
# 64-bit ARM Linux: cross-build with Debian's aarch64-linux-gnu compiler, run
# every test under qemu-aarch64, then check the built library itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh
. scripts/linux-cross.sh

cross_linux_stage arm64 aarch64-linux-gnu arm64 ELF64 AArch64
