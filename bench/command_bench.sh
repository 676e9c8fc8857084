#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole download command of two builds against each other, run by hand (not in CI): the
# real binary, unchanged, fetches an episode from nginx playing the service at 50 ms of round
# trip, with the two builds alternating run by run so that a machine that gets busier or
# quieter weighs on both alike.
#
#   bench/command_bench.sh <rev-a> <rev-b> [runs] [threads]
#
# rev-a and rev-b are git revisions ("WORKTREE" for the checkout as it is); runs is the number
# of runs per variant (default 5; the median is reported); threads is a comma-separated list
# of -threads values (default "1,8,16"). The row of the last thread count also runs curl-seq,
# one curl fetching every segment in turn over one connection through the same proxy, as the
# CPU reference.
#
# The binary is built with its default service addresses and reaches them through http_proxy:
# libcurl sends "GET http://www.brelvantis.com/..." to the proxy, which is bench/delay_proxy.py
# in front of nginx, and nginx serves the absolute form by its path. Under nginx's root (the
# data directory of bench/common.sh) live the episode page, made by bench/make_episode_page,
# and the CDN's playlist address pointing at the medium set (~300 MB, 150 segments).
#
# Prints per variant and thread count: wall seconds, CPU seconds (user + sys of the binary)
# per GB, and redraws of the progress line ("\r" on standard output) per MB downloaded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: bench/command_bench.sh <rev-a> <rev-b> [runs] [threads]"
rev_a=${1:?$usage}
rev_b=${2:?$usage}
runs=${3:-5}
thread_list=${4:-1,8,16}
bench=$root/build/bench
data=$bench/data
out=$bench/command
# Ports of their own, so that this can run while bench/paired.sh or bench/engine_bench.sh
# of another checkout holds theirs.
plain_port=18490
capped_port=18491
delay_port=18492

for tool in ffmpeg nginx curl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "command_bench: $tool is missing" >&2; exit 1; }
done

# --- the builds -------------------------------------------------------------------------
# The binary of one revision, built in its own directory as the release preset builds it
# (RelWithDebInfo: -O2 with symbols for a profiler; g++ 12 at -O3 stops the service code on a
# false -Wrestrict). The sources of a revision are a detached worktree, as bench/paired.sh
# makes them.
binary_of() {
  local rev=$1 src dir
  if [ "$rev" = WORKTREE ]; then
    src=$root
    dir=$bench/command-worktree
  else
    local hash
    hash=$(git -C "$root" rev-parse --short "$rev")
    src=$bench/src-$hash
    dir=$bench/command-$hash
    [ -d "$src" ] || git -C "$root" worktree add --detach "$src" "$hash" >/dev/null 2>&1
  fi
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVANTIS_TESTS=OFF \
    >/dev/null
  cmake --build "$dir" --target brelvantis -j2 >/dev/null
  echo "$dir/src/cli/brelvantis"
}
binary_a=$(binary_of "$rev_a")
binary_b=$(binary_of "$rev_b")
cmake -S "$root" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRELVANTIS_BENCH=ON \
  -DBRELVANTIS_TESTS=OFF >/dev/null
cmake --build "$bench" --target make_episode_page -j2 >/dev/null

# --- the streams and the servers --------------------------------------------------------
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# The service as the binary's defaults name it. The page's one video offers 750 and 1500
# kbit/s; the command takes the highest, so the playlist is "<id>-480-1500K.mp4.m3u8".
site=http://www.brelvantis.com
cdn_host=cdn.brelvantis.com
slug="bench-show"
episode="long-haul"
video_id=7001
token='?hdnts=exp=4102444800~acl=*~hmac=0b3e5c'
page_dir=$data/shows/$slug/videos/official
mkdir -p "$page_dir"
"$bench/bench/make_episode_page" "$slug" "$video_id" "$token" "$cdn_host" >"$page_dir/$episode"
cdn_dir=$data/038C48/SV/480/$video_id
rm -rf "$cdn_dir" && mkdir -p "$cdn_dir"
ln -s "$data/medium/full.m3u8" "$cdn_dir/$video_id-480-1500K.mp4.m3u8"
while read -r name; do ln -s "$data/medium/$name" "$cdn_dir/$name"; done <"$data/medium/full.names"
episode_url=$site/shows/$slug/videos/official/$episode
proxy=http://127.0.0.1:$delay_port
bytes=$(stat -c %s "$data/medium/full.all")

# --- measuring --------------------------------------------------------------------------
mkdir -p "$out"
export TMPDIR=$out/tmp  # the binary's part files
mkdir -p "$TMPDIR"
: >"$out/stderr.txt"

# One run of the command: prints "wall cpu redraws".
command_run() {  # binary threads
  rm -rf "$out/run" && mkdir -p "$out/run"
  (cd "$out/run" && /usr/bin/time -f "%e %U %S" -o "$out/time.txt" \
    env -u no_proxy -u NO_PROXY http_proxy="$proxy" \
    "$1" download -threads "$2" -out video "$episode_url" >"$out/stdout.txt" 2>>"$out/stderr.txt")
  cmp -s "$out/run/video.mp4.ts" "$data/medium/full.all" ||
    { echo "command_bench: $1 wrote a wrong video" >&2; exit 1; }
  local redraws
  redraws=$(tr -cd '\r' <"$out/stdout.txt" | wc -c)
  awk -v r="$redraws" '{ printf "%s %.3f %d\n", $1, $2 + $3, r }' "$out/time.txt"
}

# One run of curl-seq: prints "wall cpu 0".
curl_run() {
  rm -rf "$out/run" && mkdir -p "$out/run/parts"
  sed "s|.*|url = \"http://$cdn_host/038C48/SV/480/$video_id/&\"\noutput = \"$out/run/parts/&\"|" \
    "$data/medium/full.names" >"$out/run/curl.cfg"
  env -u no_proxy -u NO_PROXY http_proxy="$proxy" \
    /usr/bin/time -f "%e %U %S" -o "$out/time.txt" curl -sS -K "$out/run/curl.cfg" \
    2>>"$out/stderr.txt"
  (cd "$out/run/parts" && xargs cat <"$data/medium/full.names") | cmp -s - "$data/medium/full.all" ||
    { echo "command_bench: curl-seq fetched a wrong stream" >&2; exit 1; }
  awk '{ printf "%s %.3f 0\n", $1, $2 + $3 }' "$out/time.txt"
}

median_of() {  # file column
  sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

print_row() {  # label variant-file
  local wall cpu redraws
  wall=$(median_of "$2" 1)
  cpu=$(median_of "$2" 2)
  redraws=$(median_of "$2" 3)
  awk -v l="$1" -v w="$wall" -v c="$cpu" -v r="$redraws" -v b="$bytes" 'BEGIN {
    printf "  %-24s %7.2f s %8.1f MB/s %6.2f CPU s/GB %7.1f redraws/MB\n", l, w, b / w / 1e6,
           c / (b / 1e9), r / (b / 1e6) }'
}

# The runs of one thread count, a and b alternating (and which goes first alternating too),
# with curl-seq after each pair when asked.
row() {  # threads with-curl
  local threads=$1 with_curl=$2 i
  : >"$out/a.txt"
  : >"$out/b.txt"
  : >"$out/curl.txt"
  for i in $(seq "$runs"); do
    if ((i % 2)); then
      command_run "$binary_a" "$threads" >>"$out/a.txt"
      command_run "$binary_b" "$threads" >>"$out/b.txt"
    else
      command_run "$binary_b" "$threads" >>"$out/b.txt"
      command_run "$binary_a" "$threads" >>"$out/a.txt"
    fi
    [ "$with_curl" = yes ] && curl_run >>"$out/curl.txt"
  done
  echo "-threads $threads"
  print_row "$rev_a" "$out/a.txt"
  print_row "$rev_b" "$out/b.txt"
  [ "$with_curl" = yes ] && print_row "curl-seq (no join)" "$out/curl.txt"
  return 0
}

echo "50 ms round trip, medium set: $((bytes / 1000000)) MB in 150 segments; runs per variant:" \
  "$runs (median), alternating $rev_a and $rev_b"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
IFS=, read -r -a counts <<<"$thread_list"
for ((k = 0; k < ${#counts[@]}; k++)); do
  row "${counts[k]}" "$([ $k -eq $((${#counts[@]} - 1)) ] && echo yes || echo no)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$out/run"
