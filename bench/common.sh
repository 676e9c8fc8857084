# SPDX-License-Identifier: MIT
# What the benchmarks share: the two HLS sets (made once with ffmpeg, cached in $data), the
# derived playlists, and nginx on 127.0.0.1 with the two proxies in front of it (rate cap and
# 50 ms round trip). Sourced with root, bench, data, plain_port, capped_port and delay_port set;
# stops the servers when the sourcing script exits.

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
# Python takes a while to start on a busy machine: wait until every port takes connections.
for port in "$plain_port" "$capped_port" "$delay_port"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
done

