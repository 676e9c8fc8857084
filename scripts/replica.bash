# SPDX-License-Identifier: MIT
# Sourced by the scripts that run the program against the local replica of the service
# (scripts/demo, scripts/check-man-examples): starting the replica, waiting for its port,
# stopping it, and running a command with the replica as its only proxy.

# Starts the replica program with its arguments in the background and waits until it prints
# its port. Sets replica_pid and replica_port; fails when the replica ends or stays silent
# for ten seconds.
start_replica() {
  local port_file
  port_file=$(mktemp)
  "$@" >"$port_file" &
  replica_pid=$!
  for _ in $(seq 100); do
    [ -s "$port_file" ] && break
    kill -0 "$replica_pid" 2>/dev/null || break
    sleep 0.1
  done
  replica_port=$(head -n 1 "$port_file")
  rm -f "$port_file"  # the replica prints nothing more
  if [ -z "$replica_port" ]; then
    echo "${0##*/}: the replica did not start" >&2
    return 1
  fi
}

# Stops the replica started by start_replica, if any; for an EXIT trap.
stop_replica() {
  [ -n "${replica_pid:-}" ] || return 0
  kill "$replica_pid" 2>/dev/null || true
  wait "$replica_pid" 2>/dev/null || true
}

# Runs a command with the replica as its HTTP proxy: the program then reaches the service's
# web site and CDN under their real names and nothing leaves the machine, whatever proxy
# settings the caller has.
via_replica() {
  env -u no_proxy -u NO_PROXY -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy \
    -u ALL_PROXY http_proxy="http://127.0.0.1:$replica_port" "$@"
}
