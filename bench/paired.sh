#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of the engine against each other, run by hand (not in CI): before and after a
# change, on the same streams and servers as bench/engine_bench.sh, with the two variants
# alternating run by run so that a machine that gets busier or quieter weighs on both alike.
#
#   bench/paired.sh <rev-a> <rev-b> [runs] [rows]
#
# rev-a and rev-b are git revisions ("WORKTREE" for the checkout as it is); runs is the number
# of runs per variant (default 5; the median is reported; a and b take turns going first); rows
# is a comma-separated list of
#   plain1     plain, medium set (~300 MB, 150 segments), 1 thread
#   small8     plain, many-small set (~100 MB, 2,000 segments), 8 threads
#   rtt8       50 ms round trip, medium set, 8 threads
#   rtt16      50 ms round trip, medium set, 16 threads
#   cap1       4 MiB/s per connection, first 40 medium segments, 1 thread
#   cap8       4 MiB/s per connection, first 40 medium segments, 8 threads
# (default "plain1,small8"). Prints wall seconds and CPU seconds per GB for each.
#
# PAIRED_PRELOAD_B, when set, is preloaded into rev-b's runs: a library that stubs out a call
# (fsync, say) shows what that call costs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev_a=${1:?usage: bench/paired.sh <rev-a> <rev-b> [runs] [rows]}
rev_b=${2:?usage: bench/paired.sh <rev-a> <rev-b> [runs] [rows]}
runs=${3:-5}
rows=${4:-plain1,small8}
bench=$root/build/bench
data=$bench/data
out=$bench/paired
plain_port=18480
capped_port=18481
delay_port=18482

for tool in ffmpeg nginx curl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "paired: $tool is missing" >&2; exit 1; }
done

# The driver of one revision, built optimised in its own directory.
driver_of() {
  local rev=$1 src dir
  if [ "$rev" = WORKTREE ]; then
    src=$root
    dir=$bench/driver-worktree
  else
    local hash
    hash=$(git -C "$root" rev-parse --short "$rev")
    src=$bench/src-$hash
    dir=$bench/driver-$hash
    [ -d "$src" ] || git -C "$root" worktree add --detach "$src" "$hash" >/dev/null 2>&1
  fi
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRELVANTIS_BENCH=ON \
    -DBRELVANTIS_TESTS=OFF >/dev/null
  cmake --build "$dir" --target download_driver -j2 >/dev/null
  echo "$dir/bench/download_driver"
}
driver_a=$(driver_of "$rev_a")
driver_b=$(driver_of "$rev_b")

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

mkdir -p "$out"
export TMPDIR=$out/tmp
mkdir -p "$TMPDIR"

# One run: prints "wall cpu".
one_run() {  # driver port set playlist threads [preload]
  rm -rf "$out/run" && mkdir -p "$out/run"
  (cd "$out/run" && LD_PRELOAD=${6:-} /usr/bin/time -f "%e %U %S" -o "$out/time.txt" \
    "$1" "http://127.0.0.1:$2/$3/$4.m3u8" video "$5" >/dev/null 2>>"$out/stderr.txt")
  cmp -s "$out/run/video.mp4.ts" "$data/$3/$4.all" ||
    { echo "paired: $1 wrote a wrong video" >&2; exit 1; }
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$out/time.txt"
}

median_of() {  # file column
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

row() {  # label port set playlist threads
  local label=$1 port=$2 set=$3 playlist=$4 threads=$5 bytes
  bytes=$(stat -c %s "$data/$set/$playlist.all")
  : >"$out/a.txt"
  : >"$out/b.txt"
  local i
  for i in $(seq "$runs"); do
    # Which goes first alternates too: a run can leave work (writeback, freed pages) to the next.
    if ((i % 2)); then
      one_run "$driver_a" "$port" "$set" "$playlist" "$threads" >>"$out/a.txt"
      one_run "$driver_b" "$port" "$set" "$playlist" "$threads" "${PAIRED_PRELOAD_B:-}" >>"$out/b.txt"
    else
      one_run "$driver_b" "$port" "$set" "$playlist" "$threads" "${PAIRED_PRELOAD_B:-}" >>"$out/b.txt"
      one_run "$driver_a" "$port" "$set" "$playlist" "$threads" >>"$out/a.txt"
    fi
  done
  for variant in a b; do
    local wall cpu name
    wall=$(median_of "$out/$variant.txt" 1)
    cpu=$(median_of "$out/$variant.txt" 2)
    name=$([ "$variant" = a ] && echo "$rev_a" || echo "$rev_b")
    awk -v l="$label" -v n="$name" -v w="$wall" -v c="$cpu" -v b="$bytes" \
      'BEGIN { printf "  %-34s %-12s %7.2f s %8.1f MB/s %6.2f CPU s/GB\n", l, n, w, b / w / 1e6, c / (b / 1e9) }'
  done
}

echo "runs per variant: $runs (median), alternating $rev_a and $rev_b"
IFS=, read -r -a wanted <<<"$rows"
for r in "${wanted[@]}"; do
  case $r in
    plain1) row "plain medium, 1 thread" $plain_port medium full 1 ;;
    small8) row "plain many-small, 8 threads" $plain_port small full 8 ;;
    rtt8) row "50 ms round trip medium, 8 threads" $delay_port medium full 8 ;;
    rtt16) row "50 ms round trip medium, 16 threads" $delay_port medium full 16 ;;
    cap1) row "4 MiB/s first 40 medium, 1 thread" $capped_port medium cap40 1 ;;
    cap8) row "4 MiB/s first 40 medium, 8 threads" $capped_port medium cap40 8 ;;
    *) echo "paired: unknown row $r" >&2; exit 2 ;;
  esac
done
rm -rf "$out/run"
