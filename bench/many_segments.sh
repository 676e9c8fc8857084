#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A stream of 100,000 segments, run by hand (not in CI): time and peak memory of the engine
# on it, beside one curl fetching the same segments in turn into one file. A few minutes per
# run; needs about 10 GB free under build/bench while the engine's parts and output coexist.
#
#   bench/many_segments.sh [threads] [runs]     (defaults: 8 threads, 1 run; the median of runs)
#
# The stream is the "many" set of bench/streams.sh: the small set's 2,000 segments (~50 KB,
# 1 s each) listed 50 times under addresses of their own (~5 GB in all), served by nginx on
# 127.0.0.1 with no proxy delay. Rows:
#   driver   the engine through bench/download_driver (playlist, total size, workers, join)
#   command  the download command of this checkout, the whole program
#   curl-seq one curl fetching every segment in turn over one connection into one file
# Each prints wall seconds, MB/s, CPU seconds per GB and the peak resident set of the process
# (/usr/bin/time's "Maximum resident set size"); the engine's is meant to stay within 60 MB.
# Every output is checked byte for byte against the segments it stands for. On loopback the
# disk sets the pace: the engine writes the stream twice (parts, then the output) and syncs
# the output, curl-seq writes it once and leaves it in the page cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
threads=${1:-8}
runs=${2:-1}
bench=$root/build/bench
data=$bench/data
out=$bench/many
plain_port=18510
capped_port=18511
delay_port=18512

for tool in ffmpeg openssl nginx curl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "many_segments: $tool is missing" >&2; exit 1; }
done

# --- the builds -------------------------------------------------------------------------
# As bench/engine_bench.sh builds the driver and bench/command_bench.sh the binary.
cmake -S "$root" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRELVANTIS_BENCH=ON \
  -DBRELVANTIS_TESTS=OFF >/dev/null
cmake --build "$bench" --target download_driver make_episode_page -j2 >/dev/null
driver=$bench/bench/download_driver
cmake -S "$root" -B "$bench/command-worktree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRELVANTIS_TESTS=OFF >/dev/null
cmake --build "$bench/command-worktree" --target brelvantis -j2 >/dev/null
binary=$bench/command-worktree/src/cli/brelvantis

# --- the stream and the servers ---------------------------------------------------------
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
playlist_url=http://127.0.0.1:$plain_port/many/full.m3u8
episode_url=$(bench_episode many-bench long-run 7201 many full)
proxy=http://127.0.0.1:$plain_port
segments=$(wc -l <"$data/many/full.names")
bytes=$(sed 's|^r[0-9]*/||' "$data/many/full.names" | (cd "$data/small" && xargs stat -c %s) |
  awk '{ s += $1 } END { printf "%.0f\n", s }')

# --- measuring --------------------------------------------------------------------------
mkdir -p "$out"
export TMPDIR=$out/tmp  # the engine's part files
mkdir -p "$TMPDIR"
: >"$out/stderr.txt"

# The file must be the small set's segments in the order the playlist names them.
check() {  # file what
  (cd "$data/small" && sed 's|^r[0-9]*/||' "$data/many/full.names" | xargs cat) | cmp -s - "$1" ||
    { echo "many_segments: $2 wrote a wrong stream" >&2; exit 1; }
}

# One run of each: appends "wall user sys maxrss_kb" to the row's file.
driver_run() {
  rm -rf "$out/run" && mkdir -p "$out/run"
  (cd "$out/run" && /usr/bin/time -f "%e %U %S %M" -a -o "$out/driver.txt" \
    "$driver" "$playlist_url" video "$threads" >/dev/null 2>"$out/phases.txt")
  cat "$out/phases.txt" >>"$out/stderr.txt"
  check "$out/run/video.mp4.ts" driver
  # The engine's own phases, from the driver: playlist, total size (HEADs), download.
  awk '{ printf "%s %s s  ", $1, $2 } END { print "" }' "$out/phases.txt" >>"$out/driver.phases"
}
command_run() {
  rm -rf "$out/run" && mkdir -p "$out/run"
  (cd "$out/run" && /usr/bin/time -f "%e %U %S %M" -a -o "$out/command.txt" \
    env -u no_proxy -u NO_PROXY http_proxy="$proxy" \
    "$binary" download -threads "$threads" -out video "$episode_url" >/dev/null \
    2>>"$out/stderr.txt")
  check "$out/run/video.mp4.ts" command
}
curl_run() {
  rm -rf "$out/run" && mkdir -p "$out/run"
  sed "s|.*|url = \"http://127.0.0.1:$plain_port/many/&\"|" "$data/many/full.names" \
    >"$out/curl.cfg"
  /usr/bin/time -f "%e %U %S %M" -a -o "$out/curl.txt" \
    curl -sS -K "$out/curl.cfg" >"$out/run/video.mp4.ts" 2>>"$out/stderr.txt"
  check "$out/run/video.mp4.ts" curl-seq
}

median_of() {  # file column
  sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

print_row() {  # label file
  local wall cpu rss
  awk '{ print $1, $2 + $3, $4 }' "$2" >"$2.sum"
  wall=$(median_of "$2.sum" 1)
  cpu=$(median_of "$2.sum" 2)
  rss=$(median_of "$2.sum" 3)
  awk -v l="$1" -v w="$wall" -v c="$cpu" -v r="$rss" -v b="$bytes" 'BEGIN {
    printf "  %-20s %8.2f s %8.1f MB/s %6.2f CPU s/GB %7.1f MB peak RSS\n", l, w, b / w / 1e6,
           c / (b / 1e9), r / 1024 }'
}

echo "plain, $segments segments, $((bytes / 1000000)) MB; runs: $runs (median)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$out/driver.txt"
: >"$out/command.txt"
: >"$out/curl.txt"
: >"$out/driver.phases"
for _ in $(seq "$runs"); do
  driver_run
  command_run
  curl_run
done
print_row "driver $threads threads" "$out/driver.txt"
print_row "command -threads $threads" "$out/command.txt"
print_row "curl-seq (one file)" "$out/curl.txt"
sed 's/^/  driver phases: /' "$out/driver.phases"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$out/run"
