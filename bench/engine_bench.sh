#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Download engine against its peers, on loopback, run by hand (not in CI). A few minutes.
#
#   bench/engine_bench.sh [runs] [rows]   (default 3 runs per figure; the median is reported)
#
# rows, when given, is an extended regular expression: only the rows whose "section / label"
# matches it run, e.g. 'plain, medium set / ours 1 thread|many-small set / ours 8 threads'.
#
# Generates two HLS streams with ffmpeg (cached in build/bench/data): "medium", 150 segments
# of 1-4 MB (~300 MB), and "small", 2,000 segments of ~50 KB (~100 MB); serves them with
# nginx on 127.0.0.1 in three conditions: plain; 4 MiB/s per connection; 50 ms of round trip.
# The last two go through bench/delay_proxy.py in front of nginx: nginx's own limit_rate lets
# a second's worth of every request through at once, so it would not cap 1-4 MB segments.
# Measures, side by side:
#   ours-N    the engine through bench/download_driver (playlist, total size, N workers, join)
#   aria-jN   aria2c -jN over the segment list, then cat into one file
#   L         curl fetching one file of the stream's total size, then cat of it into one file
#   curl-seq  one curl fetching every segment in turn over one connection (CPU reference)
# and prints wall seconds, MB/s, CPU seconds per GB and peak RSS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
rows_wanted=${2:-}
bench=$root/build/bench
data=$bench/data
out=$bench/out
plain_port=18480
capped_port=18481
delay_port=18482

for tool in ffmpeg nginx aria2c curl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "engine_bench: $tool is missing" >&2; exit 1; }
done

# --- the driver, optimised --------------------------------------------------------------
cmake -S "$root" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRELVANTIS_BENCH=ON \
  -DBRELVANTIS_TESTS=OFF >/dev/null
cmake --build "$bench" --target download_driver >/dev/null
driver=$bench/bench/download_driver

# --- the streams and the servers --------------------------------------------------------
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# --- measuring --------------------------------------------------------------------------
mkdir -p "$out"
export TMPDIR=$out/tmp  # the engine's part files
mkdir -p "$TMPDIR"

# One timed run of a command: appends "wall user sys maxrss_kb" to $timing.
timed() { /usr/bin/time -f "%e %U %S %M" -a -o "$timing" "$@"; }

# Sums the steps of one run (wall and CPU add up, RSS is the largest step's).
sum_run() {
  awk '{ w += $1; c += $2 + $3; if ($4 > r) r = $4 } END { printf "%.3f %.3f %d\n", w, c, r }' "$1"
}

section=""
heading() {
  section=$1
  echo "$1"
}
wanted() { [ -z "$rows_wanted" ] || [[ "$section / $1" =~ $rows_wanted ]]; }

# Runs "$@" (a function doing one download of BYTES into $out) $runs times; prints a row.
report() {
  local label=$1 bytes=$2
  shift 2
  wanted "$label" || return 0
  local rows=$out/rows.txt n=${runs_now:-$runs}
  : >"$rows"
  for _ in $(seq "$n"); do
    rm -rf "$out/run" && mkdir -p "$out/run"
    timing=$out/timing.txt
    : >"$timing"
    (cd "$out/run" && "$@" >/dev/null 2>>"$out/stderr.txt")
    sum_run "$timing" >>"$rows"
  done
  sort -n "$rows" | awk -v label="$label" -v bytes="$bytes" -v n="$n" '
    { w[NR] = $1; c[NR] = $2; r[NR] = $3 }
    END {
      m = int((n + 1) / 2)
      printf "  %-26s %8.2f s %8.1f MB/s %7.2f CPU s/GB %7.1f MB RSS\n", label, w[m],
             bytes / w[m] / 1e6, c[m] / (bytes / 1e9), r[m] / 1024
    }'
}

ours() {  # port set playlist threads
  timed "$driver" "http://127.0.0.1:$1/$2/$3.m3u8" video "$4"  # into the current directory
}
aria() {  # port set playlist jobs
  sed "s|^|http://127.0.0.1:$1/$2/|" "$data/$2/$3.names" >"$out/run/urls.txt"
  timed aria2c -q -j"$4" -x1 -s1 --file-allocation=none --allow-overwrite=true \
    --auto-file-renaming=false -d "$out/run/parts" -i "$out/run/urls.txt"
  (cd "$out/run/parts" && timed xargs cat <"$data/$2/$3.names" >"$out/run/video.mp4.ts")
}
one_file() {  # port set playlist
  timed curl -sS -o "$out/run/one" "http://127.0.0.1:$1/$2/$3.all"
  timed cat "$out/run/one" >"$out/run/video.mp4.ts"
}
curl_seq() {  # port set playlist
  mkdir -p "$out/run/parts"
  sed "s|.*|url = \"http://127.0.0.1:$1/$2/&\"\noutput = \"$out/run/parts/&\"|" \
    "$data/$2/$3.names" >"$out/run/curl.cfg"
  timed curl -sS -K "$out/run/curl.cfg"
}
size_of() { stat -c %s "$data/$1/$2.all"; }

check() {  # the engine's output must be the stream's bytes
  "$driver" "http://127.0.0.1:$plain_port/$1/$2.m3u8" check 8 2>/dev/null
  cmp -s "$out/check.mp4.ts" "$data/$1/$2.all" || { echo "engine_bench: $1 output differs" >&2; exit 1; }
  rm -f "$out/check.mp4.ts"
}
cd "$out"
check medium full
check small full

medium=$(size_of medium full)
small=$(size_of small full)
cap40=$(size_of medium cap40)
small250=$(size_of small first250)
echo "runs per figure: $runs (median); medium $((medium / 1000000)) MB in 150, small" \
  "$((small / 1000000)) MB in 2000 segments"

heading "plain, medium set"
report "L (curl one file + cat)" "$medium" one_file $plain_port medium full
report "curl-seq (no join)" "$medium" curl_seq $plain_port medium full
report "ours 1 thread" "$medium" ours $plain_port medium full 1
report "ours 8 threads" "$medium" ours $plain_port medium full 8
report "aria2c -j1 + cat" "$medium" aria $plain_port medium full 1
report "aria2c -j8 + cat" "$medium" aria $plain_port medium full 8

heading "plain, many-small set"
report "L (curl one file + cat)" "$small" one_file $plain_port small full
report "curl-seq (no join)" "$small" curl_seq $plain_port small full
report "ours 1 thread" "$small" ours $plain_port small full 1
report "ours 8 threads" "$small" ours $plain_port small full 8
report "aria2c -j8 + cat" "$small" aria $plain_port small full 8

heading "4 MiB/s per connection, first 40 medium segments"
# One stream under the cap runs at the cap: one run says it (and takes ~20 s).
runs_now=1 report "ours 1 thread (1 run)" "$cap40" ours $capped_port medium cap40 1
report "ours 8 threads" "$cap40" ours $capped_port medium cap40 8
report "aria2c -j8 + cat" "$cap40" aria $capped_port medium cap40 8

heading "50 ms round trip, medium set"
report "L (curl one file + cat)" "$medium" one_file $delay_port medium full
report "ours 8 threads" "$medium" ours $delay_port medium full 8
report "aria2c -j8 + cat" "$medium" aria $delay_port medium full 8
heading "50 ms round trip, first 250 small segments"
report "L (curl one file + cat)" "$small250" one_file $delay_port small first250
report "ours 8 threads" "$small250" ours $delay_port small first250 8
report "aria2c -j8 + cat" "$small250" aria $delay_port small first250 8

heading "50 ms round trip, HEAD of 2000 segments, at most 128 connections"
median() { sort -n | awk -v n="$runs" '{ t[NR] = $1 } END { printf "%.3f s\n", t[int((n + 1) / 2)] }'; }
if wanted "ours GetTotalSize"; then
  for _ in $(seq "$runs"); do
    "$driver" --total-size "http://127.0.0.1:$delay_port/small/full.m3u8" 2>&1 |
      awk '/^total_size/ { print $2 }'
  done | median | sed 's/^/  ours GetTotalSize           /'
fi
if wanted "curl --parallel-max 128 -I"; then
  sed "s|.*|url = \"http://127.0.0.1:$delay_port/small/&\"\noutput = \"/dev/null\"|" \
    "$data/small/full.names" >"$out/heads.cfg"
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    curl -sS -I --parallel --parallel-max 128 -K "$out/heads.cfg" >/dev/null 2>&1
    echo "$(date +%s.%N) - $start" | bc
  done | median | sed 's/^/  curl --parallel-max 128 -I  /'
fi
rm -rf "$out/run"
