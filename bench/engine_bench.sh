#!/usr/bin/env bash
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

# --- the streams ------------------------------------------------------------------------
make_medium() {
  mkdir -p "$data/medium" && cd "$data/medium"
  # Key frames (so segment cuts) after 1, 2, 1, 4, 2 s, over and over; CBR 8 Mbit/s.
  local times
  times=$(python3 -c "
t, out, cycle, i = 0, [], [1, 2, 1, 4, 2], 0
while t < 300:
    out.append(str(t)); t += cycle[i % 5]; i += 1
print(','.join(out))")
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t 300 \
    -c:v libx264 -preset ultrafast -b:v 8M -minrate 8M -maxrate 8M -bufsize 4M \
    -x264-params nal-hrd=cbr -g 1000 -sc_threshold 0 -force_key_frames "$times" \
    -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename 'seg%d.ts' index.m3u8
  cd - >/dev/null
}
make_small() {
  mkdir -p "$data/small" && cd "$data/small"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=160x90:rate=10" -t 2000 \
    -c:v libx264 -preset ultrafast -b:v 400k -minrate 400k -maxrate 400k -bufsize 200k \
    -x264-params nal-hrd=cbr -g 10 -keyint_min 10 -sc_threshold 0 \
    -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename 'seg%d.ts' index.m3u8
  cd - >/dev/null
}
[ -f "$data/medium/index.m3u8" ] || make_medium
[ -f "$data/small/index.m3u8" ] || make_small

# A stream named NAME made of the first COUNT segments of SET, with its one-file twin.
derive() {
  local set=$1 name=$2 count=$3 dir=$data/$1
  awk -v n="$count" '/^#EXTINF/ { if (seen == n) exit; seen++ } { print }
    END { print "#EXT-X-ENDLIST" }' "$dir/index.m3u8" >"$dir/$name.m3u8"
  grep -v '^#' "$dir/$name.m3u8" >"$dir/$name.names"
  (cd "$dir" && xargs cat <"$name.names" >"$name.all")
}
derive medium full 1000000
derive medium cap40 40
derive small full 1000000
derive small first250 250

# --- the servers ------------------------------------------------------------------------
ngx=$bench/nginx
mkdir -p "$ngx/logs" "$ngx/temp"
cat >"$ngx/nginx.conf" <<EOF
worker_processes 2;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  client_body_temp_path $ngx/temp/body;
  proxy_temp_path $ngx/temp/proxy;
  fastcgi_temp_path $ngx/temp/fastcgi;
  uwsgi_temp_path $ngx/temp/uwsgi;
  scgi_temp_path $ngx/temp/scgi;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  default_type application/octet-stream;
  server { listen 127.0.0.1:$plain_port backlog=4096; root $data; }
}
EOF
proxy_pids=()
stop_servers() {
  nginx -p "$ngx" -c "$ngx/nginx.conf" -s stop 2>/dev/null || true
  for pid in "${proxy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_servers EXIT
nginx -p "$ngx" -c "$ngx/nginx.conf"
python3 "$root/bench/delay_proxy.py" "$capped_port" "$plain_port" 0 $((4 * 1024 * 1024)) \
  2>"$ngx/logs/capped_proxy.log" &
proxy_pids+=($!)
python3 "$root/bench/delay_proxy.py" "$delay_port" "$plain_port" 50 2>"$ngx/logs/delay_proxy.log" &
proxy_pids+=($!)
sleep 0.5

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
