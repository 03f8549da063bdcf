#!/usr/bin/env bash
# A redundant pair on this machine: a PostgreSQL primary and its synchronous
# standby, and two receivers (nodes a and b) on two ports with the same
# --store over both hosts, each with its own home and its own monitoring
# software (talvero-station over TCP). Everything lives in build/pair/, made
# afresh at each start. Prints what to point units and the monitoring software
# at; Ctrl+C stops all of it.
#
#   scripts/run-pair.sh
#
# The ports are TALVERO_PAIR_BASE (33700) plus: units 1 and 2, monitoring
# software 11 and 12, metrics 21 and 22, PostgreSQL 31 and 32.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
scripts/setup.sh
# The Release tree of scripts/run.sh; only the programs the pair runs are built.
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -- talvero talvero-station talvero-unit
bin=$repo/build/release
source scripts/postgres-pair.sh

base=${TALVERO_PAIR_BASE:-33700}
pair=$repo/build/pair
db=$pair/db
pids=()

stop_all() {
  local pid
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  pg_pair_stop "$db"
  echo "The pair is stopped; its homes and logs stay in $pair."
}

port_free() {
  python3 - "$1" <<'EOF'
import socket, sys
for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", int(sys.argv[1])))
    except OSError:
        sys.exit(1)
    finally:
        s.close()
EOF
}

# A pair left over from a run that was killed goes first.
if [[ -d $db ]]; then
  pg_pair_stop "$db"
fi
for offset in 1 2 11 12 21 22 31 32; do
  port_free $((base + offset)) || {
    echo "port $((base + offset)) is taken: start with TALVERO_PAIR_BASE=N for other ports" >&2
    exit 1
  }
done
rm -rf "$pair"
mkdir -p "$pair"
# When root, PostgreSQL runs as the user postgres, who must reach its folder.
chmod 755 "$pair"
if ((EUID == 0)) && ! runuser -u postgres -- test -x "$pair"; then
  db=$(mktemp -d /tmp/talvero-pair-db.XXXXXX)
  chmod 755 "$db"
  echo "The user postgres cannot enter $pair; the databases are in $db instead."
fi

trap stop_all EXIT
trap 'exit 130' INT TERM

echo "Starting PostgreSQL: a primary on port $((base + 31)), its synchronous standby on $((base + 32))"
pg_pair_start "$db" $((base + 31)) $((base + 32))
store=$(pg_pair_conninfo "$db")

# receiver NAME N: node NAME on units' port base+N, its station on base+10+N.
receiver() {
  local name=$1 n=$2 home=$pair/$1/home
  mkdir -p "$home"
  printf '%s\r\n' "TcpUdpSrvPort=$((base + n))" SerialPort=COM1 CommTrouble1=15 CommTrouble2=60 \
    CommTrouble3=240 CommTrStartUpDelay=7 PingInvToMonitSoft=30 EncrMarker=0 AutoStartUp=0 \
    SystemTray=0 PlaySounds=0 ReceiverNumber=7 LineNumber=7 EncryptionKey=9873 \
    >"$home/Talvero.ini"
  # Each in a session of its own: Ctrl+C reaches this script alone, which stops them all.
  setsid "$bin/talvero-station" --listen "127.0.0.1:$((base + 10 + n))" \
    >"$pair/$name/station.txt" 2>&1 &
  pids+=("$!")
  local args=(--service --home "$home" --station "tcp:127.0.0.1:$((base + 10 + n))"
    --metrics "127.0.0.1:$((base + 20 + n))")
  args+=(--node "$name" --store "$store")
  setsid "$bin/talvero" "${args[@]}" >"$pair/$name/receiver.txt" 2>&1 &
  pids+=("$!")
}
receiver a 1
receiver b 2

listening() {
  cat "$pair/$1/home/Log_Service/All msg/"*.log 2>/dev/null | grep -aq "Server Listen UDP Port"
}
for name in a b; do
  for _ in $(seq 300); do
    listening "$name" && break
    sleep 0.1
  done
  listening "$name" || {
    echo "receiver $name does not listen; its output:" >&2
    cat "$pair/$name/receiver.txt" >&2
    exit 1
  }
done

cat <<EOF

The pair is up. Ctrl+C stops all of it.

Units (TCP and UDP): primary receiver 127.0.0.1:$((base + 1)) (node a), backup 127.0.0.1:$((base + 2)) (node b)
  $bin/talvero-unit alarm --port $((base + 1)) --unit 0012 --account 1234 --zone 005
  $bin/talvero-unit load --port $((base + 2)) --units 100 --rate 20 --frame alarm --duration 10
Monitoring software: the active node writes the lines of both, node a to tcp:127.0.0.1:$((base + 11)),
  node b to tcp:127.0.0.1:$((base + 12)); talvero-station plays it on both:
  tail -f $pair/a/station.txt $pair/b/station.txt
  which node is active: grep ACTIVE $pair/*/home/Log_Service/Imp_msg.log
  take over: pkill -KILL -f -- '--node a --store' (node a's machine dies); node b writes within about 10 s
Metrics (Prometheus): http://127.0.0.1:$((base + 21))/metrics  http://127.0.0.1:$((base + 22))/metrics
Store (both nodes): --store "$store"
  PostgreSQL in $db: primary.log, standby.log
  promote the standby: $( ((EUID == 0)) && echo "runuser -u postgres -- ")$pg_bin/pg_ctl -D $db/standby promote
Homes and logs: $pair/a/home/Log_Service, $pair/b/home/Log_Service
EOF
# A node that dies is the point of a pair: the rest run on until Ctrl+C.
wait || true
