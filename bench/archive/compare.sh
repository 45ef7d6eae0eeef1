#!/usr/bin/env bash
# Builds the release benchmark and compares Extract with `bsdtar -xf` on the same generated
# archives (tar.gz and zip, ~200 MiB, 3,000 files). Set TAMSEL_BENCH_DIR to put the ~1 GiB of
# scratch data somewhere other than the system temp folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v bsdtar >/dev/null || { echo "bsdtar missing: install libarchive-tools" >&2; exit 1; }
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_extract
build/bench/bench/archive/bench_extract --benchmark_repetitions="${REPS:-3}" --benchmark_report_aggregates_only=true
