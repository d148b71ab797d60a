#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Posts generated pictures through the uploader, each in a fresh process,
# alternating with curl -F to a C sink on 127.0.0.1, and prints time and peak
# memory of both.
#   scripts/bench-upload.sh [MiB,MiB,... (50,200,1024)] [rounds (5)] [fast,slow] [MiB for memory only]
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_packages "${KIVO_PACKAGES[@]}" curl
configure_kivo
cmake --build "$BUILD_DIR" --target bench_upload -j "$(nproc)"
exec "$BUILD_DIR/bench/bench_upload" "$@"
