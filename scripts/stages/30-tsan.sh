#!/usr/bin/env bash
# ThreadSanitizer over the tests labelled "concurrency": getenv, the registry
# store and the debug files called from many threads at once. Builds only
# what those tests need.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh

need_packages cmake ninja-build g++ libgtest-dev
cmake --preset tsan
cmake --build --preset tsan -j "$(jobs)"
# Without address randomisation: ThreadSanitizer's fixed memory layout clashes
# with the high mmap entropy of recent kernels.
setarch "$(uname -m)" -R ctest --preset tsan -j "$(jobs)"
