#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the benchmarks' data ahead of a measurement, run by hand (not in CI):
#
#   bench/setup.sh gen     every HLS set of bench/streams.sh, in build/bench/data
#
# Each set is made once; delete its directory under build/bench/data to make it again. The
# bench scripts make what is missing themselves, so this only moves the few minutes of ffmpeg
# out of the first measurement.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/build/bench/data

case ${1:-} in
  gen)
    for tool in ffmpeg openssl python3; do
      command -v "$tool" >/dev/null || { echo "setup: $tool is missing" >&2; exit 1; }
    done
    mkdir -p "$data"
    # shellcheck source=bench/streams.sh
    source "$root/bench/streams.sh"
    for set in medium small medium-aes many; do
      echo "$set: $(grep -c '^#EXTINF' "$data/$set/full.m3u8") segments in $data/$set"
    done
    ;;
  *)
    echo "usage: bench/setup.sh gen" >&2
    exit 2
    ;;
esac
