#!/bin/sh
# Runs the downloader benchmark and prints the median time of each fetch, its ratio to `curl -o` of
# the same address in the same run, and its ratio to the slower of `curl -o` and hashing the file
# alone (`openssl dgst -sha256`), and the fetch with a digest against curl piped through tee into
# openssl (transfer and hash at once with the standard tools), with the load average before and after.
# Usage: compare_curl.sh [build-dir] [repetitions]
set -eu
build=${1:-build/bench}
reps=${2:-5}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/downloader/bench_downloader" --benchmark_filter='BM_Fetch|BM_CurlCli|BM_HashCli|BM_CurlTeeHash' \
  --benchmark_repetitions="$reps" --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, os, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {b["run_name"]: b["real_time"] for b in runs if b.get("aggregate_name") == "median"}
curl = med["BM_CurlCli/sha256sum:0/real_time"]
bound = max(curl, med.get("BM_HashCli/real_time", 0))
for name, t in sorted(med.items()):
    print(f"{name:32s} median {t:9.1f} ms   ratio to curl {t / curl:5.3f}   to the slower of curl and hashing {t / bound:5.3f}")
cores = os.cpu_count()
for b in runs:
    if b.get("aggregate_name") == "median" and "process_cpu_ms" in b:
        cpu = b["process_cpu_ms"]
        print(f"{b['run_name']:32s} CPU of all threads {cpu:7.1f} ms: at least {cpu / cores:6.1f} ms on {cores} cores")
tee = med.get("BM_CurlTeeHash/real_time")
fetch = med.get("BM_Fetch/digest:1/real_time")
if tee and fetch:
    print(f"fetch with digest ÷ curl | tee | openssl: {fetch / tee:5.3f}")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
