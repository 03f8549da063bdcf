# shellcheck shell=bash
# A PostgreSQL 15 primary and its synchronous standby on 127.0.0.1, in a folder
# of their own: sourced by scripts/run-pair.sh and bench/store_pair.
#
#   pg_pair_start DIR PRIMARY_PORT STANDBY_PORT   makes both and waits until the standby is synchronous
#   pg_pair_conninfo DIR                          the receivers' --store string over both
#   pg_pair_psql DIR SQL...                       psql on the primary, unaligned, no headers
#   pg_pair_stop DIR                              stops whichever of the two runs
#
# PostgreSQL refuses to run as root: then the servers run as the user postgres
# (Debian's postgresql-15 makes it), who must own DIR and reach it.
pg_bin=/usr/lib/postgresql/15/bin

# pg_as_owner COMMAND...: as the user postgres when root, from /, which every user may enter.
pg_as_owner() {
  if ((EUID == 0)); then
    (cd / && runuser -u postgres -- "$@")
  else
    (cd / && "$@")
  fi
}

pg_pair_start() {
  local dir=$1 primary_port=$2 standby_port=$3
  [[ -x $pg_bin/pg_basebackup ]] ||
    { echo "PostgreSQL 15 is missing: scripts/setup.sh installs postgresql-15" >&2; return 1; }
  mkdir -p "$dir"
  if ((EUID == 0)); then
    chown postgres:postgres "$dir"
    runuser -u postgres -- test -w "$dir" || {
      echo "the user postgres cannot reach $dir (a folder above it is closed to other users)" >&2
      return 1
    }
  fi
  chmod 700 "$dir"
  echo "$primary_port $standby_port" >"$dir/ports"
  pg_as_owner "$pg_bin/initdb" -D "$dir/primary" --auth=trust -U postgres -E UTF8 --locale=C \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  pg_as_owner "$pg_bin/pg_ctl" -D "$dir/primary" -l "$dir/primary.log" -w -t 60 \
    -o "-p $primary_port -c listen_addresses=127.0.0.1 -k $dir" start >/dev/null ||
    { cat "$dir/primary.log" >&2; return 1; }
  # A copy that follows the primary (standby.signal and primary_conninfo: -R).
  pg_as_owner "$pg_bin/pg_basebackup" -h 127.0.0.1 -p "$primary_port" -U postgres \
    -D "$dir/standby" -R -X stream >"$dir/basebackup.log" 2>&1 ||
    { cat "$dir/basebackup.log" >&2; return 1; }
  pg_as_owner "$pg_bin/pg_ctl" -D "$dir/standby" -l "$dir/standby.log" -w -t 60 \
    -o "-p $standby_port -c listen_addresses=127.0.0.1 -k $dir -c cluster_name=standby1" \
    start >/dev/null || { cat "$dir/standby.log" >&2; return 1; }
  # Named on the primary only, after the copy: a promoted standby has no standby to wait for.
  pg_pair_psql "$dir" "ALTER SYSTEM SET synchronous_standby_names = 'standby1'" \
    "ALTER SYSTEM SET synchronous_commit = on" "SELECT pg_reload_conf()" >/dev/null || return 1
  for _ in $(seq 300); do
    [[ $(pg_pair_psql "$dir" "SELECT sync_state FROM pg_stat_replication \
      WHERE application_name = 'standby1'") == sync ]] && return 0
    sleep 0.1
  done
  echo "the standby did not become synchronous within 30 s (see $dir/standby.log)" >&2
  return 1
}

pg_pair_conninfo() {
  local primary_port standby_port
  read -r primary_port standby_port <"$1/ports"
  echo "host=127.0.0.1,127.0.0.1 port=$primary_port,$standby_port user=postgres dbname=postgres" \
    "target_session_attrs=read-write"
}

pg_pair_psql() {
  local dir=$1 primary_port standby_port statement args=()
  shift
  read -r primary_port standby_port <"$dir/ports"
  for statement in "$@"; do
    args+=(-c "$statement")
  done
  (cd / && "$pg_bin/psql" -h 127.0.0.1 -p "$primary_port" -U postgres -d postgres -X -q -At \
    -v ON_ERROR_STOP=1 "${args[@]}")
}

pg_pair_stop() {
  local dir=$1 cluster
  for cluster in primary standby; do
    if [[ -f $dir/$cluster/postmaster.pid ]]; then
      pg_as_owner "$pg_bin/pg_ctl" -D "$dir/$cluster" -m fast -w -t 30 stop >/dev/null 2>&1 ||
        pg_as_owner "$pg_bin/pg_ctl" -D "$dir/$cluster" -m immediate -w stop >/dev/null 2>&1 ||
        true
    fi
  done
}
