#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Kills a 4-thread download of a 40-segment stream with SIGKILL at random instants, each time
# in a fresh directory, and runs the same download again. Every rerun must succeed with the
# stream byte for byte, fetch no segment whose part was complete and journaled at the kill,
# and leave nothing but the output in the output directory and nothing in the working
# directory. Run by hand (not in CI), after building brelvantis and brelvantis-replica:
#
#   bench/kill_rerun.sh [kills] [build-dir]      (defaults: 100, build/debug)
#
# The program reaches the replica through http_proxy, with a small relay in between that logs
# every request line, so the rerun's segment requests can be counted.
set -euo pipefail
cd "$(dirname "$0")/.."
kills="${1:-100}"
build="${2:-build/debug}"
bin="$build/src/cli/brelvantis"
replica="$build/tests/brelvantis-replica"
[ -x "$bin" ] && [ -x "$replica" ] || { echo "kill_rerun: build brelvantis and brelvantis-replica in $build first" >&2; exit 1; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The demo show's stream, 40 one-second segments per bitrate.
scripts/make-demo-stream "$scratch/stream" 40 >/dev/null
segments=("$scratch"/stream/5001/5001-1500-*.ts)
[ "${#segments[@]}" -eq 40 ] || { echo "kill_rerun: expected 40 segments, got ${#segments[@]}" >&2; exit 1; }
cat "${segments[@]}" >"$scratch/expected"

# Each segment's reply is held for a moment halfway, as a distant server's would be, so a run
# lasts long enough for the kills to land anywhere in it.
"$replica" --stream-dir "$scratch/stream" --segment-delay-ms 40 >"$scratch/replica.port" &
pids+=($!)
python3 - "$scratch/relay.port" "$scratch/replica.port" "$scratch/requests" <<'EOF' &
import asyncio, re, sys, time
port_file, upstream_file, log_path = sys.argv[1:4]
for _ in range(100):
    text = open(upstream_file).read().strip()
    if text:
        break
    time.sleep(0.1)
upstream = int(text)
request = re.compile(rb"^(GET|HEAD) (\S+) HTTP/")

async def pipe(reader, writer, log=None):
    pending = b""
    try:
        while data := await reader.read(65536):
            if log is not None:
                pending += data
                *lines, pending = pending.split(b"\r\n")
                for line in lines:
                    if m := request.match(line):
                        with open(log_path, "ab") as out:
                            out.write(m.group(1) + b" " + m.group(2) + b"\n")
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()

async def serve(client_reader, client_writer):
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, up_writer, log=True), pipe(up_reader, client_writer))

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    with open(port_file, "w") as out:
        out.write(str(server.sockets[0].getsockname()[1]) + "\n")
    await server.serve_forever()

asyncio.run(main())
EOF
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/relay.port" ] && break; sleep 0.1; done
proxy="http://127.0.0.1:$(cat "$scratch/relay.port")"

# Runs the download in $1 (output directory) with TMPDIR $2, in the background; sets $run_pid.
start_download() {
  ( cd "$1" && exec env -u no_proxy -u NO_PROXY -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY \
      -u all_proxy -u ALL_PROXY http_proxy="$proxy" TMPDIR="$2" \
      "$OLDPWD/$bin" download -threads 4 demo-show 1 >/dev/null 2>"$1/../stderr" ) &
  run_pid=$!
}

# One whole run first: how long a download takes, so the kills spread over all of it.
mkdir -p "$scratch/t/out" "$scratch/t/tmp"
begin=$(date +%s%N)
start_download "$scratch/t/out" "$scratch/t/tmp"
wait "$run_pid"
span_ms=$(( ($(date +%s%N) - begin) / 1000000 ))
output_name=$(cd "$scratch/t/out" && ls)
cmp -s "$scratch/t/out/$output_name" "$scratch/expected" || { echo "kill_rerun: the plain run's output differs" >&2; exit 1; }
echo "a whole run takes ${span_ms} ms; killing at random instants within $(( span_ms * 11 / 10 )) ms"

failures=0 in_join=0 refetched_unjournaled=0 journaled_total=0 fetched_total=0
for k in $(seq "$kills"); do
  dir="$scratch/k$k"
  mkdir -p "$dir/out" "$dir/tmp"
  work="$dir/tmp/.brelvantis-ripper"
  record="$work/$output_name.parts"
  start_download "$dir/out" "$dir/tmp"
  sleep "$(awk -v max="$span_ms" -v seed="$RANDOM$k" 'BEGIN { srand(seed); printf "%.3f", rand() * max * 1.1 / 1000 }')"
  kill -KILL "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true

  # What the record vouches for at the kill: parts with a whole line and all their bytes, and
  # parts the join has appended.
  journaled=()
  complete_unjournaled=()
  if [ -f "$record" ]; then
    mapfile -t journaled < <(python3 - "$record" "$work" "$output_name" <<'EOF'
import os, sys
record, work, name = sys.argv[1:4]
text = open(record, "rb").read().decode("latin-1")
whole = text.split("\n")[:-1]  # the last piece has no line feed yet
vouched = set()
joined = []
for line in whole[1:]:
    words = line.split(" ")
    if words[0] == "part" and len(words) == 4:
        index, length = int(words[1]), int(words[2])
        try:
            if os.path.getsize(os.path.join(work, f"{name}.part{index}")) == length:
                vouched.add(index)
        except OSError:
            pass
    elif words[0] == "output":
        joined = []
    elif words[0] == "joined" and len(words) == 3 and int(words[1]) == len(joined):
        joined.append(int(words[1]))
for index in sorted(vouched | set(joined)):
    print(index)
EOF
)
    grep -q '^joined ' "$record" && in_join=$((in_join + 1))
  fi
  for i in $(seq 0 39); do
    part="$work/$output_name.part$i"
    want=$(stat -c %s "${segments[$i]}")
    if [ -f "$part" ] && [ "$(stat -c %s "$part")" = "$want" ] && ! printf '%s\n' "${journaled[@]}" | grep -qx "$i"; then
      complete_unjournaled+=("$i")
    fi
  done
  journaled_total=$((journaled_total + ${#journaled[@]}))

  : >"$scratch/requests"
  start_download "$dir/out" "$dir/tmp"
  status=0
  wait "$run_pid" || status=$?
  problems=()
  [ "$status" -eq 0 ] || problems+=("rerun status $status: $(tail -n 1 "$dir/stderr")")
  cmp -s "$dir/out/$output_name" "$scratch/expected" 2>/dev/null || problems+=("output differs")
  fetched=$(grep -o '^GET .*5001-1500-[0-9]*\.ts' "$scratch/requests" | sed 's/.*-0*\([0-9][0-9]*\)\.ts$/\1/; s/.*-000\.ts$/0/' | sort -n || true)
  fetched_total=$((fetched_total + $(printf '%s' "$fetched" | grep -c . || true)))
  for i in "${journaled[@]}"; do
    if printf '%s\n' "$fetched" | grep -qx "$i"; then problems+=("journaled part $i fetched again"); fi
  done
  for i in "${complete_unjournaled[@]}"; do
    if printf '%s\n' "$fetched" | grep -qx "$i"; then refetched_unjournaled=$((refetched_unjournaled + 1)); fi
  done
  [ "$(ls -A "$dir/out")" = "$output_name" ] || problems+=("output directory holds: $(ls -A "$dir/out" | tr '\n' ' ')")
  [ -z "$(ls -A "$work" 2>/dev/null)" ] || problems+=("working directory holds: $(ls -A "$work" | tr '\n' ' ')")
  if [ "${#problems[@]}" -gt 0 ]; then
    failures=$((failures + 1))
    printf 'kill %d: %s\n' "$k" "${problems[*]}"
  fi
  rm -rf "$dir"
done

echo "kills: $kills, reruns failing a check: $failures"
echo "parts journaled at the kills: $journaled_total (none fetched again unless listed above)"
echo "segments the reruns fetched: $fetched_total of $((kills * 40))"
echo "complete but not yet journaled parts fetched again: $refetched_unjournaled"
echo "kills that landed in the join: $in_join"
[ "$failures" -eq 0 ]
