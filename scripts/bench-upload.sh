#!/usr/bin/env bash
# Posts a large generated picture through the uploader and through curl -F to
# a sink on 127.0.0.1 and prints time and peak memory of both.
#   scripts/bench-upload.sh [size-in-MiB (200)] [runs (3)]
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_packages "${KIVO_PACKAGES[@]}" curl
configure_kivo
cmake --build "$BUILD_DIR" --target bench_upload -j "$(nproc)"
exec "$BUILD_DIR/bench/bench_upload" "$@"
