#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What deciphering costs the download command, run by hand (not in CI): the real binary of
# this checkout fetches the medium set and medium-aes, the same stream encrypted with AES-128
# by ffmpeg (bench/streams.sh), from nginx on 127.0.0.1 with no proxy delay, the two sets
# alternating run by run (and which goes first alternating too), so a machine that gets busier
# or quieter weighs on both alike.
#
#   bench/aes_bench.sh [runs] [rows] [rev]
#
# runs is the number of runs per set (default 5; the median is reported); rows is a
# comma-separated list of
#   aes1   -threads 1
#   aes8   -threads 8
# (default "aes1,aes8"); rev is the git revision whose binary runs (default "WORKTREE", the
# checkout as it is). Prints per set: wall seconds, MB/s of the output, user and system
# CPU seconds, CPU seconds per GB; then medium-aes against medium in wall and in CPU. Both
# outputs are checked byte for byte against the clear stream.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
rows=${2:-aes1,aes8}
rev=${3:-WORKTREE}
bench=$root/build/bench
data=$bench/data
out=$bench/aes
# Ports of their own, so that this can run while another bench script holds theirs.
plain_port=18500
capped_port=18501
delay_port=18502

for tool in ffmpeg openssl nginx python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "aes_bench: $tool is missing" >&2; exit 1; }
done

# --- the builds -------------------------------------------------------------------------
# As bench/command_bench.sh builds a revision: RelWithDebInfo, the release preset's type, in
# the same directories (a revision's sources are a detached worktree).
if [ "$rev" = WORKTREE ]; then
  src=$root
  build=$bench/command-worktree
else
  hash=$(git -C "$root" rev-parse --short "$rev")
  src=$bench/src-$hash
  build=$bench/command-$hash
  [ -d "$src" ] || git -C "$root" worktree add --detach "$src" "$hash" >/dev/null 2>&1
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVANTIS_TESTS=OFF \
  >/dev/null
cmake --build "$build" --target brelvantis -j2 >/dev/null
binary=$build/src/cli/brelvantis
cmake -S "$root" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRELVANTIS_BENCH=ON \
  -DBRELVANTIS_TESTS=OFF >/dev/null
cmake --build "$bench" --target make_episode_page -j2 >/dev/null

# --- the streams and the servers --------------------------------------------------------
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
clear_url=$(bench_episode aes-bench clear 7101 medium full)
aes_url=$(bench_episode aes-bench encrypted 7102 medium-aes full)
proxy=http://127.0.0.1:$plain_port
bytes=$(stat -c %s "$data/medium-aes/full.clear")
cmp -s "$data/medium/full.all" "$data/medium-aes/full.clear" ||
  { echo "aes_bench: medium-aes does not decipher to medium" >&2; exit 1; }

# --- measuring --------------------------------------------------------------------------
mkdir -p "$out"
export TMPDIR=$out/tmp  # the binary's part files
mkdir -p "$TMPDIR"
: >"$out/stderr.txt"

# One run of the command: prints "wall user sys".
command_run() {  # episode-url threads
  rm -rf "$out/run" && mkdir -p "$out/run"
  (cd "$out/run" && /usr/bin/time -f "%e %U %S" -o "$out/time.txt" \
    env -u no_proxy -u NO_PROXY http_proxy="$proxy" \
    "$binary" download -threads "$2" -out video "$1" >/dev/null 2>>"$out/stderr.txt")
  cmp -s "$out/run/video.mp4.ts" "$data/medium-aes/full.clear" ||
    { echo "aes_bench: $1 gave a wrong video" >&2; exit 1; }
  cat "$out/time.txt"
}

median_of() {  # file column
  sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

# Medians of one set's runs: "wall user sys cpu".
medians() {
  awk '{ print $0, $2 + $3 }' "$1" >"$1.cpu"
  echo "$(median_of "$1.cpu" 1) $(median_of "$1.cpu" 2) $(median_of "$1.cpu" 3)" \
    "$(median_of "$1.cpu" 4)"
}

print_row() {  # label wall user sys cpu
  awk -v l="$1" -v w="$2" -v u="$3" -v s="$4" -v c="$5" -v b="$bytes" 'BEGIN {
    printf "  %-12s %7.2f s %8.1f MB/s %6.2f user %6.2f sys %6.2f CPU s/GB\n", l, w,
           b / w / 1e6, u, s, c / (b / 1e9) }'
}

row() {  # threads
  local threads=$1 i
  : >"$out/clear.txt"
  : >"$out/aes.txt"
  for i in $(seq "$runs"); do
    if ((i % 2)); then
      command_run "$clear_url" "$threads" >>"$out/clear.txt"
      command_run "$aes_url" "$threads" >>"$out/aes.txt"
    else
      command_run "$aes_url" "$threads" >>"$out/aes.txt"
      command_run "$clear_url" "$threads" >>"$out/clear.txt"
    fi
  done
  local c a
  c=$(medians "$out/clear.txt")
  a=$(medians "$out/aes.txt")
  echo "-threads $threads"
  # shellcheck disable=SC2086
  print_row medium $c
  # shellcheck disable=SC2086
  print_row medium-aes $a
  awk -v c="$c" -v a="$a" 'BEGIN {
    split(c, x, " "); split(a, y, " ")
    printf "  medium-aes / medium: wall %+.1f %%, CPU %+.1f %%\n", (y[1] / x[1] - 1) * 100,
           (y[4] / x[4] - 1) * 100 }'
}

echo "plain, medium set and medium-aes: $((bytes / 1000000)) MB in 150 segments each; binary of" \
  "$rev; runs per set: $runs (median), alternating"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
IFS=, read -r -a wanted <<<"$rows"
for r in "${wanted[@]}"; do
  case $r in
    aes1) row 1 ;;
    aes8) row 8 ;;
    *) echo "aes_bench: unknown row $r" >&2; exit 2 ;;
  esac
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$out/run"
