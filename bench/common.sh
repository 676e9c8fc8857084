# SPDX-License-Identifier: MIT
# What the benchmarks share: the HLS sets and derived playlists of bench/streams.sh (made once,
# cached in $data), and nginx on 127.0.0.1 with the two proxies in front of it (rate cap and
# 50 ms round trip). Sourced with root, bench, data, plain_port, capped_port and delay_port set;
# stops the servers when the sourcing script exits.

# shellcheck source=bench/streams.sh
source "$root/bench/streams.sh"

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
  server {
    listen 127.0.0.1:$plain_port backlog=4096;
    root $data;
    # The many set's segments, wherever its playlist is served from: r<cycle>/seg<n>.ts is
    # small/seg<n>.ts.
    rewrite "/r[0-9]+/(seg[0-9]+\\.ts)\$" /small/\$1 break;
  }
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


# --- the service, for the download command ----------------------------------------------
# The binary's default addresses, reached through http_proxy pointed at nginx (plain) or at a
# proxy in front of it: libcurl sends the absolute form, which nginx serves by its path.
site=http://www.brelvantis.com
cdn_host=cdn.brelvantis.com
# Makes the episode page of one video and the CDN address of its stream, and prints the
# episode's address: the page (bench/make_episode_page, built in $bench) offers 750 and 1500
# kbit/s, the command takes 1500, and that playlist is SET's PLAYLIST.m3u8 with every other
# file of SET beside it.
bench_episode() {  # slug episode video-id set playlist
  local slug=$1 episode=$2 id=$3 set=$4 playlist=$5
  local token='?hdnts=exp=4102444800~acl=*~hmac=0b3e5c'
  local page_dir=$data/shows/$slug/videos/official cdn_dir=$data/038C48/SV/480/$id
  mkdir -p "$page_dir"
  "$bench/bench/make_episode_page" "$slug" "$id" "$token" "$cdn_host" >"$page_dir/$episode"
  rm -rf "$cdn_dir" && mkdir -p "$cdn_dir"
  ln -s "$data/$set"/* "$cdn_dir/"
  ln -s "$data/$set/$playlist.m3u8" "$cdn_dir/$id-480-1500K.mp4.m3u8"
  echo "$site/shows/$slug/videos/official/$episode"
}
