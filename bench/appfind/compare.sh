#!/usr/bin/env bash
# Builds the release benchmark and compares the finder's walk with `find ROOT -iname NAME` on the
# same generated tree (100,000 files). TAMSEL_BENCH_DIR puts the tree somewhere other than the
# system temp folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_appfind
build/bench/bench/appfind/bench_appfind --benchmark_repetitions="${REPS:-3}" --benchmark_report_aggregates_only=true
