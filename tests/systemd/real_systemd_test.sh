#!/usr/bin/env bash
# The service on a real systemd: boots this machine's systemd in a container
# (tests/systemd/container.sh) and, inside it, drives the service console in
# Chromium, then installs the Debian package and checks the service as systemd
# runs it: ready as Type=notify, alarms from talvero-unit reaching
# talvero-station, restart and stop, its standard error in the journal, and
# dpkg -r and dpkg -P. Needs root; where the machine cannot boot a container it
# says why and stops with success.
#
#   tests/systemd/real_systemd_test.sh [PACKAGE.deb]   (default: built by scripts/package.sh)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tests/systemd/container.sh

why_not=$(container_can_boot)
if [[ -n $why_not ]]; then
  echo "real systemd: skipped, $why_not"
  exit 0
fi

deb=${1:-}
if [[ -z $deb ]]; then
  deb=$(scripts/package.sh | tail -n 1) || exit 1
fi
[[ -f $deb ]] || {
  echo "real systemd: no package $deb" >&2
  exit 1
}

# The container's root is this machine's: a package installed here (the
# package test) would show through, so both take the same lock.
mkdir -p /run/lock
exec 9>/run/lock/talvero-package-test.lock
flock 9
if dpkg-query -W -f='${db:Status-Status}' talvero 2>/dev/null | grep -q installed; then
  echo "real systemd: the package talvero is installed on this machine" >&2
  exit 1
fi

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "ok: $*"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
}
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

finish() {
  local code=$?
  container_teardown
  echo "real systemd: $passed passed, $failed failed"
  if ((failed || code)); then exit 1; fi
}
trap finish EXIT

container_boot
booted=$?
if ((booted == 2)); then
  echo "real systemd: skipped, $container_why"
  trap - EXIT
  container_teardown
  exit 0
elif ((booted != 0)); then
  fail "the container boots"
  exit 1
fi
pass "the container's systemd is up"

inside() { container_run "$@"; }
unit_property() { inside systemctl show -p "$1" --value TalveroService.service; }
# Waits up to $1 seconds for the command after it to succeed.
within() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port);
    s.close();
  });'
}
settings_text() { # PORT
  printf '%s\r\n' "TcpUdpSrvPort=$1" SerialPort=COM1 CommTrouble1=15 CommTrouble2=60 \
    CommTrouble3=240 CommTrStartUpDelay=7 PingInvToMonitSoft=0 EncrMarker=0 AutoStartUp=0 \
    SystemTray=0 PlaySounds=0 ReceiverNumber=7 LineNumber=7 EncryptionKey=9873
}

# --- The console, with the program unpacked beside its own install.sh ---------
console_dir=/opt/talvero-console
unpacked=$container_root/unpacked
mkdir -p "$unpacked" "$container_merged$console_dir"
dpkg-deb -x "$deb" "$unpacked"
cp "$unpacked/usr/lib/talvero/talvero" packaging/install.sh packaging/uninstall.sh \
  "$container_merged$console_dir/"
settings_text "$(free_port)" >"$container_merged$console_dir/Talvero.ini"
if TALVERO_CONTAINER_LEADER=$container_leader TALVERO_CONSOLE_DIR=$console_dir \
  TALVERO_SCREENSHOTS=${TALVERO_SCREENSHOTS:-build/browser-screenshots} \
  node --test tests/systemd/console.test.mjs; then
  pass "the console drives Install, Start, Stop and Uninstall in Chromium"
else
  fail "the console drives Install, Start, Stop and Uninstall in Chromium"
fi

# --- The package ---------------------------------------------------------------
home=/var/lib/talvero
cp "$deb" "$container_merged/root/talvero.deb"
if out=$(inside dpkg -i /root/talvero.deb 2>&1); then
  pass "dpkg -i installs the package"
else
  fail "dpkg -i: $out"
  exit 1
fi
packaged_unit=/lib/systemd/system/TalveroService.service
check "the package's unit is in force" [ "$(unit_property FragmentPath)" = "$packaged_unit" ]
check "the service is Type=notify" [ "$(unit_property Type)" = notify ]
check "the service is active once it reported ready" \
  within 10 [ "$(inside systemctl is-active TalveroService.service)" = active ]
exposure=$(inside systemd-analyze security --offline=true "$packaged_unit" 2>&1 |
  sed -n 's/.*Overall exposure level for TalveroService.service: \([0-9.]*\).*/\1/p')
check "systemd-analyze security --offline=true scores the installed unit ${exposure:-?}, at most 3.0" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 3.0) }'

# The receiver on a port of its own, its station lines over TCP to a
# talvero-station in the container, set by a drop-in as an administrator would.
port=$(free_port)
station_port=$(free_port)
settings_text "$port" | inside install -o talvero -g talvero-operators -m 0660 /dev/stdin "$home/Talvero.ini"
dropin_dir=/etc/systemd/system/TalveroService.service.d
inside mkdir -p "$dropin_dir"
printf '[Service]\nExecStart=\nExecStart=/usr/lib/talvero/talvero --service --home %s --station tcp:127.0.0.1:%s\n' \
  "$home" "$station_port" | inside tee "$dropin_dir/station.conf" >/dev/null
inside systemctl daemon-reload
inside systemctl restart TalveroService.service
all_msg() { inside sh -c "cat $home/'Log_Service/All msg'/* 2>/dev/null"; }
listen_count() { all_msg | grep -c "Server Listen UDP Port $port"; }
listening() { (($(listen_count) > 0)); }
check "the drop-in's command line runs: the receiver listens on its port" within 15 listening

# talvero-station in the background inside the container; its output lands in a file.
station_out=$container_root/station.out
start_station() { # COUNT
  container_run talvero-station --listen "127.0.0.1:$station_port" --count "$1" --duration 30 \
    >"$station_out" 2>&1 &
  station_pid=$!
  within 5 grep -q . "$station_out" 2>/dev/null || true
}
send_alarm() { # ACCOUNT
  inside talvero-unit alarm --port "$port" --account "$1" >/dev/null
}
alarm_line() { echo "18${1}E13001001"; }
station_got() { # LINE
  grep -q "$1" "$station_out" || {
    echo "talvero-station printed:" >&2
    cat "$station_out" >&2
    false
  }
}

start_station 1
check "talvero-unit's alarm is acknowledged" send_alarm 4321
wait "$station_pid"
check "the alarm reaches talvero-station" station_got "$(alarm_line 4321)"

# An alarm the station never took, then an orderly stop.
check "an alarm is acknowledged while the station is away" send_alarm 4322
inside systemctl stop TalveroService.service
check "systemctl stop stops it" [ "$(inside systemctl is-active TalveroService.service)" = inactive ]
log=$(all_msg)
check "the stop notes the unsent line" \
  grep -q "There are 1 unsent messages in Internal Buffer." <<<"$log"
check "\"Application closed\" is the stop's last line" \
  [ "$(tr -d '\r' <<<"$log" | sed '/^$/d' | tail -n 1 | cut -c20-)" = " - Application closed" ]

start_station 1
inside systemctl start TalveroService.service
wait "$station_pid"
check "the kept alarm reaches the station after the start" station_got "$(alarm_line 4322)"

closed_before=$(all_msg | grep -c "Application closed")
pid_before=$(unit_property MainPID)
inside systemctl restart TalveroService.service
check "the service is active again after systemctl restart" \
  within 10 [ "$(inside systemctl is-active TalveroService.service)" = active ]
check "systemctl restart runs a new process" [ "$(unit_property MainPID)" != "$pid_before" ]
check "the restart closed the old process" \
  [ "$(all_msg | grep -c "Application closed")" -eq $((closed_before + 1)) ]

# The hardening as the running service has it: no capabilities, no new
# privileges, a system-call filter, a read-only system, no other homes.
inside useradd -m -G talvero-operators talvero-op
inside useradd -m talvero-outsider
main=$(unit_property MainPID)
status_has() { inside grep -qE "$1" "/proc/$main/status"; }
check "the service has no capabilities" status_has '^CapEff:[[:space:]]+0+$'
check "the service gains no privileges" status_has '^NoNewPrivs:[[:space:]]+1$'
check "the service runs under a system-call filter" status_has '^Seccomp:[[:space:]]+2$'
in_service() { inside nsenter -t "$main" -m -- "$@"; }
check "the service cannot write /usr" in_service sh -c '! touch /usr/talvero-probe 2>/dev/null'
check "the service cannot write /etc" in_service sh -c '! touch /etc/talvero-probe 2>/dev/null'
check "the service sees no home of another user" in_service sh -c '[ -z "$(ls -A /home)" ]'
check "the service may write its home" in_service sh -c "touch $home/probe && rm $home/probe"

# A hung event loop: systemd's watchdog kills it and starts it again, and the
# alarm it had acknowledged still reaches the station. The interval is
# shortened by a drop-in beside the station's.
printf '[Service]\nWatchdogSec=3\n' | inside tee "$dropin_dir/watchdog.conf" >/dev/null
inside systemctl daemon-reload
listened=$(listen_count)
inside systemctl restart TalveroService.service
listening_again() { (($(listen_count) > listened)); }
check "the service runs with both drop-ins" within 15 listening_again
check "an alarm is acknowledged before the loop hangs" send_alarm 4323
main=$(unit_property MainPID)
restarts=$(unit_property NRestarts)
inside kill -STOP "$main"
restarted() {
  [ "$(unit_property NRestarts)" -gt "$restarts" ] &&
    [ "$(inside systemctl is-active TalveroService.service)" = active ] &&
    [ "$(unit_property MainPID)" != "$main" ]
}
check "the watchdog kills the stopped service and systemd starts it again" within 40 restarted
# A journal check reads journalctl's output to its end (no grep -q): grep -q
# stops at its match and, under pipefail, journalctl's SIGPIPE fails the check
# once the journal outgrows the pipe's buffer.
watchdog_in_journal() {
  inside journalctl -u TalveroService.service -o cat | grep "Watchdog timeout" >/dev/null
}
check "the journal names the watchdog" watchdog_in_journal
start_station 1
wait "$station_pid"
check "the acknowledged alarm reaches the station after the watchdog's restart" \
  station_got "$(alarm_line 4323)"
inside rm "$dropin_dir/watchdog.conf"
inside systemctl daemon-reload

# --- Never silently down ----------------------------------------------------------
status_text() { unit_property StatusText; }
systemd_status_has() { [[ $(status_text) == *"$1"* ]]; }
active_as() { # PID: still active, and the same process
  [ "$(inside systemctl is-active TalveroService.service)" = active ] &&
    [ "$(unit_property MainPID)" = "$1" ]
}
journal_has_crit() {
  inside journalctl -u TalveroService.service -p crit -o cat | grep -F "$1" >/dev/null
}

# SIGHUP and systemctl reload: the logs reopened, nothing lost, the same process.
check "the status says it receives, on which port, and the station output" \
  within 15 systemd_status_has "Receiving alarms on port $port; station output"
main=$(unit_property MainPID)
inside mv "$home/Log_Service/Imp_msg.log" "$home/Log_Service/Imp_msg.log.1"
inside kill -HUP "$main"
reloaded() { [ "$(all_msg | grep -c "Reload (SIGHUP): log files reopened")" -ge "$1" ]; }
check "kill -HUP reloads: the log says so" within 10 reloaded 1
check "kill -HUP leaves the service running, the same process" active_as "$main"
check "systemctl reload (ExecReload) reloads too" inside systemctl reload TalveroService.service
check "systemctl reload's SIGHUP reached the receiver" within 10 reloaded 2
check "systemctl reload leaves the service running, the same process" active_as "$main"
for sig in USR1 USR2 ALRM; do
  inside kill -"$sig" "$main"
done
noted() { all_msg | grep "SIGUSR1 received and ignored" >/dev/null; }
check "SIGUSR1, SIGUSR2 and SIGALRM are noted and ignored" within 10 noted
check "the service still runs the same process after them" active_as "$main"
start_station 1
check "an alarm is acknowledged after the reloads" send_alarm 4324
wait "$station_pid"
check "the alarm after the reloads reaches the station" station_got "$(alarm_line 4324)"

# The station output goes and comes back: the status and the journal say so;
# an Imp_msg line after the rotation lands in a new Imp_msg.log.
check "with talvero-station gone, the status says the station output is LOST" \
  within 20 systemd_status_has "LOST"
journal_warns() {
  inside journalctl -u TalveroService.service -p warning -o cat |
    grep "STATION CONNECTION .* LOST\|CAN NOT OPEN STATION CONNECTION" >/dev/null
}
check "journalctl -p warning shows the station output's loss" within 10 journal_warns
check "Imp_msg lines after the reload go to a new Imp_msg.log" \
  within 10 inside grep -q "STATION CONNECTION" "$home/Log_Service/Imp_msg.log"
start_station 1
check "the status says the station output is up again once talvero-station listens" \
  within 20 systemd_status_has \
  "Receiving alarms on port $port; station output Station connection tcp:127.0.0.1:$station_port up"
wait "$station_pid"

# A crash loop: systemd never gives up (no "Start request repeated too quickly").
printf '[Service]\nRestartSec=1\n' | inside tee "$dropin_dir/fast-restart.conf" >/dev/null
inside systemctl daemon-reload
restarts=$(unit_property NRestarts)
crashed=0
for crash in 1 2 3 4 5 6 7 8; do
  main=$(unit_property MainPID)
  inside kill -SEGV "$main"
  came_back() {
    [ "$(unit_property MainPID)" != "$main" ] && [ "$(unit_property MainPID)" != 0 ] &&
      [ "$(inside systemctl is-active TalveroService.service)" = active ]
  }
  within 20 came_back && crashed=$crash
done
check "after 8 crashes in a row systemd still restarts it (8 restarts)" [ "$crashed" = 8 ]
check "systemd counted the 8 restarts" [ "$(unit_property NRestarts)" -ge $((restarts + 8)) ]
check "the unit is not failed after the crash loop" \
  [ "$(inside systemctl is-failed TalveroService.service)" != failed ]
inside rm "$dropin_dir/fast-restart.conf"
inside systemctl daemon-reload

# A port another program holds for 20 s: the service says so, keeps trying,
# and answers units once it is free, without a restart.
inside systemctl stop TalveroService.service
node -e 'const s = require("net").createServer().listen('"$port"', "0.0.0.0");
  setTimeout(() => process.exit(0), 20000);' &
holder=$!
sleep 1
inside systemctl start TalveroService.service
main=$(unit_property MainPID)
check "with its port busy the status says it does not receive" \
  within 15 systemd_status_has "Not receiving alarms: port $port busy, trying again every 5 s"
check "the busy port is a critical line in the journal" \
  within 5 journal_has_crit "CAN NOT LISTEN ON PORT $port"
wait "$holder"
check "once the port is free the service listens, without a restart" \
  within 15 systemd_status_has "Receiving alarms on port $port"
check "it is the same process" active_as "$main"
start_station 1
check "a unit is answered on the port that was busy" send_alarm 4325
wait "$station_pid"
check "its alarm reaches the station" station_got "$(alarm_line 4325)"

# A receiver that cannot write its logs reports on standard error, which
# systemd keeps in the journal.
inside systemctl stop TalveroService.service
inside sh -c "mv $home/Log_Service $home/Log_Service.kept && touch $home/Log_Service"
inside systemctl start TalveroService.service
journal_has_error() {
  inside journalctl -u TalveroService.service -o cat |
    grep "^Error in proc ServiceExecute: Cannot create log folder \"$home/Log_Service/" >/dev/null
}
check "the service's standard error is in journalctl -u TalveroService" within 15 journal_has_error
inside systemctl stop TalveroService.service
inside sh -c "rm -f $home/Log_Service && mv $home/Log_Service.kept $home/Log_Service"
inside systemctl start TalveroService.service

# --- Operators without root ------------------------------------------------------
for mode in "" --monitor --service; do
  refused() {
    local out
    out=$(inside timeout 20 talvero ${mode:+"$mode"} --home "$home" 2>&1)
    local code=$?
    [ $code -eq 1 ] && grep -qF "not run as root in $home, which belongs to talvero" <<<"$out" &&
      grep -qF "sudo -u talvero talvero ${mode:+$mode }--home $home" <<<"$out"
  }
  check "root is refused in talvero's home, told how to run it (${mode:-console})" refused
done
main=$(unit_property MainPID)
check "a member of talvero-operators restarts the service" \
  inside runuser -u talvero-op -- systemctl restart TalveroService.service
check "the operator's restart ran a new process" [ "$(unit_property MainPID)" != "$main" ]
check "a member of talvero-operators reloads the service" \
  inside runuser -u talvero-op -- systemctl reload TalveroService.service
check "a member of talvero-operators clears its failed state" \
  inside runuser -u talvero-op -- systemctl reset-failed TalveroService.service
check "a member of talvero-operators runs try-restart" \
  inside runuser -u talvero-op -- systemctl try-restart TalveroService.service
check "a user outside the group may not stop it" \
  inside sh -c '! runuser -u talvero-outsider -- systemctl stop TalveroService.service 2>/dev/null'
check "the service still runs" [ "$(inside systemctl is-active TalveroService.service)" = active ]
if TALVERO_CONTAINER_LEADER=$container_leader TALVERO_OPERATOR=talvero-op \
  TALVERO_SCREENSHOTS=${TALVERO_SCREENSHOTS:-build/browser-screenshots} \
  node --test tests/systemd/console.test.mjs; then
  pass "an operator's console starts and stops the service in Chromium"
else
  fail "an operator's console starts and stops the service in Chromium"
fi

# A user's own receiver below /home, registered by -INSTALL: its unit in
# /etc overrides the package's, and sees its home though other homes stay hidden.
# (The station's drop-in would apply to it too.)
inside rm -r "$dropin_dir"
inside systemctl daemon-reload
user_home=/home/talvero-op/receiver
user_port=$(free_port)
inside runuser -u talvero-op -- mkdir "$user_home"
settings_text "$user_port" | inside runuser -u talvero-op -- tee "$user_home/Talvero.ini" >/dev/null
# A drop-in systemd would not take: nothing is installed, and it is named.
inside mkdir "$dropin_dir"
printf '[Service]\nRestartSecs=5\n' | inside tee "$dropin_dir/typo.conf" >/dev/null
refused_for_dropin() {
  local out
  out=$(inside talvero -INSTALL --home "$user_home" 2>&1) && return 1
  grep -qF "$dropin_dir/typo.conf" <<<"$out"
}
check "-INSTALL refuses while a drop-in is broken, and names it" refused_for_dropin
check "the refused -INSTALL wrote no unit" inside test ! -e /etc/systemd/system/TalveroService.service
inside rm -r "$dropin_dir"
out=$(inside talvero -INSTALL --home "$user_home" 2>&1)
check "-INSTALL says its unit overrides the package's" \
  grep -qF "overrides the package's $packaged_unit" <<<"$out"
inside systemctl restart TalveroService.service
user_listening() {
  inside sh -c "cat '$user_home/Log_Service/All msg'/* 2>/dev/null" |
    grep "Server Listen UDP Port $user_port" >/dev/null
}
check "the user's receiver runs in its home below /home" within 15 user_listening
check "it runs as the user" [ "$(unit_property User)" = talvero-op ]
main=$(unit_property MainPID)
check "it sees no other home" in_service sh -c '[ "$(ls -A /home)" = talvero-op ] &&
  [ "$(ls -A /home/talvero-op)" = receiver ]'
out=$(inside talvero -UNINSTALL 2>&1)
check "-UNINSTALL puts the package's unit back in force" \
  grep -qF "the package's $packaged_unit is in force again" <<<"$out"
check "the package's unit is in force again" [ "$(unit_property FragmentPath)" = "$packaged_unit" ]

# --- Administrators' options, the check, the operators' journal ------------------
# /etc/default/talvero's TALVERO_OPTIONS reach the service's command line.
printf 'TALVERO_OPTIONS="--station tcp:127.0.0.1:%s --station-silence 90"\n' "$station_port" |
  inside tee /etc/default/talvero >/dev/null
inside systemctl restart TalveroService.service
takes_options() {
  local pid
  pid=$(unit_property MainPID)
  ((pid > 0)) && inside cat "/proc/$pid/cmdline" | tr '\0' ' ' |
    grep -qF -- "--service --home $home --station tcp:127.0.0.1:$station_port --station-silence 90 "
}
check "the options of /etc/default/talvero are on the service's command line" within 15 takes_options
# An operator checks the configuration the service runs with; the packaged
# program's home is the package's.
check_config() {
  local out
  out=$(inside runuser -u talvero-op -- talvero --check-config --station "tcp:127.0.0.1:$station_port") ||
    return 1
  grep -qx "Home: $home" <<<"$out" && grep -qx "Units: TCP and UDP port $port on every address" <<<"$out"
}
check "an operator's talvero --check-config reads the package's home and passes" check_config
journal_as() { # USER
  inside runuser -u "$1" -- journalctl -u TalveroService.service -o cat --no-pager 2>/dev/null |
    grep "Started TalveroService.service" >/dev/null
}
check "a member of talvero-operators reads the service's journal" journal_as talvero-op
check "a user outside the group does not" eval '! journal_as talvero-outsider'
printf 'TALVERO_OPTIONS=""\n' | inside tee /etc/default/talvero >/dev/null
inside systemctl restart TalveroService.service

# --- Removal -------------------------------------------------------------------
inside systemctl enable --now TalveroService.service 2>/dev/null
if out=$(inside dpkg -r talvero 2>&1); then pass "dpkg -r"; else fail "dpkg -r: $out"; fi
check "dpkg -r stops the service" [ "$(inside systemctl is-active TalveroService.service)" != active ]
check "dpkg -r leaves no unit" [ "$(unit_property LoadState)" = not-found ]
check "dpkg -r keeps the home" inside test -d "$home"
check "dpkg -r keeps the user" inside sh -c 'id -u talvero >/dev/null'
uid=$(inside id -u talvero)
if out=$(inside dpkg -P talvero 2>&1); then pass "dpkg -P"; else fail "dpkg -P: $out"; fi
check "dpkg -P keeps the unit database and the station journal by default" \
  inside test -s "$home/Talvero.db" -a -e "$home/Talvero_station.jnl"
check "dpkg -P says it kept the data" grep -qF "kept $home" <<<"$out"
check "dpkg -P keeps the user" inside sh -c 'id -u talvero >/dev/null'
check "dpkg -P keeps the groups" inside sh -c 'getent group talvero && getent group talvero-operators'
# Installed again over what was kept; then the administrator agrees to the
# data's removal, preseeded as an unattended install would.
if out=$(inside dpkg -i /root/talvero.deb 2>&1); then pass "dpkg -i over the kept data"; else fail "dpkg -i: $out"; fi
check "the kept user is used again" [ "$(inside id -u talvero)" = "$uid" ]
check "the service runs again on the kept data" \
  within 15 [ "$(inside systemctl is-active TalveroService.service)" = active ]
echo "talvero talvero/purge-data boolean true" | inside debconf-set-selections
if out=$(inside dpkg -P talvero 2>&1); then pass "dpkg -P, agreed"; else fail "dpkg -P: $out"; fi
check "dpkg -P removes the home when the administrator agreed" inside test ! -e "$home"
check "dpkg -P says it deleted the data" grep -qF "deleted $home" <<<"$out"
check "dpkg -P keeps the user even then" inside sh -c 'id -u talvero >/dev/null'
