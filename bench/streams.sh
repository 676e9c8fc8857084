# SPDX-License-Identifier: MIT
# The HLS sets the benchmarks download, made by ffmpeg (and openssl for the clear twin of the
# encrypted one) under $data, each once: a set whose playlist exists is kept. Sourced with data
# set, by bench/common.sh before it starts the servers and by "bench/setup.sh gen" alone.
#   medium      150 segments of 1-4 MB (~300 MB), cuts after 1, 2, 1, 4, 2 s
#   small       2,000 segments of ~50 KB (~100 MB)
#   medium-aes  medium re-muxed by ffmpeg with AES-128 (same cuts), key at enc.key
#   many        100,000 segment addresses, the small set's segments over and over (nginx
#               serves ".../r<cycle>/seg<n>.ts" as small/seg<n>.ts; see bench/common.sh)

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
# The medium stream encrypted with AES-128 by ffmpeg's HLS muxer: the same cuts (re-muxed with
# -c copy at the same -hls_time, each key frame starting a segment as before), one key served
# beside the playlist as "enc.key". The key info names no IV: ffmpeg then takes the first
# segment's media sequence number and writes it into the key line as IV=0x... (5.1 does; a
# playlist without IV means each segment's own sequence number, which full.ivs would follow).
# full.clear is what a download must write: each segment deciphered by openssl with the key
# and the IV the playlist gives it.
make_medium_aes() {
  local dir=$data/medium-aes
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
  openssl rand 16 >enc.key
  printf 'enc.key\n%s\n' "$dir/enc.key" >enc.keyinfo
  ffmpeg -hide_banner -loglevel error -y -i "$data/medium/index.m3u8" -c copy \
    -f hls -hls_time 1 -hls_list_size 0 -hls_key_info_file enc.keyinfo \
    -hls_segment_filename 'seg%d.ts' index.m3u8
  local want got
  want=$(grep -c '^#EXTINF' "$data/medium/index.m3u8")
  got=$(grep -c '^#EXTINF' index.m3u8)
  if [ "$want" != "$got" ]; then
    echo "common: medium-aes has $got segments, medium $want" >&2
    rm -rf "$dir"
    exit 1
  fi
  cp index.m3u8 full.m3u8
  grep -v '^#' full.m3u8 >full.names
  # Each segment with its IV: the key line's IV when it has one, else the media sequence.
  local key
  key=$(od -An -tx1 enc.key | tr -d ' \n')
  awk '/^#EXT-X-MEDIA-SEQUENCE:/ { seq = substr($0, 23) + 0 }
    /^#EXT-X-KEY:/ { iv = ""; if (match($0, /IV=0[xX][0-9a-fA-F]+/)) iv = substr($0, RSTART + 5, RLENGTH - 5) }
    /^[^#]/ { printf "%s %s\n", $0, (iv != "" ? iv : sprintf("%032x", seq)); seq++ }' \
    full.m3u8 >full.ivs
  : >full.clear.tmp
  while read -r name iv; do
    openssl enc -d -aes-128-cbc -K "$key" -iv "$iv" -in "$name" >>full.clear.tmp
  done <full.ivs
  mv full.clear.tmp full.clear
  cd - >/dev/null
}
# A long stream of many small segments without 5 GB of files: the small set's segments listed
# over and over under addresses of their own, r<cycle>/seg<n>.ts, each cycle after a
# discontinuity (its time stamps start again), up to 100,000 segments. The download writes the
# small set's segments in that order: full.names with the "r<cycle>/" taken off says which.
make_many() {
  local dir=$data/many
  mkdir -p "$dir"
  awk -v want=100000 '
    BEGIN { n = 0 }
    /^#EXTINF/ { d[n] = $0; next }
    /^[^#]/ { s[n++] = $0 }
    /^#EXT-X-TARGETDURATION/ { target = $0 }
    END {
      print "#EXTM3U"; print "#EXT-X-VERSION:3"; print target; print "#EXT-X-MEDIA-SEQUENCE:0"
      for (i = 0; i < want; i++) {
        if (i > 0 && i % n == 0) print "#EXT-X-DISCONTINUITY"
        print d[i % n]; printf "r%d/%s\n", int(i / n), s[i % n]
      }
      print "#EXT-X-ENDLIST"
    }' "$data/small/index.m3u8" >"$dir/full.m3u8.tmp"
  grep -v '^#' "$dir/full.m3u8.tmp" >"$dir/full.names"
  mv "$dir/full.m3u8.tmp" "$dir/full.m3u8"
}
[ -f "$data/medium/index.m3u8" ] || make_medium
[ -f "$data/small/index.m3u8" ] || make_small
[ -f "$data/medium-aes/full.clear" ] || make_medium_aes
[ -f "$data/many/full.m3u8" ] || make_many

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

