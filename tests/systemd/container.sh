# shellcheck shell=bash
# Boots this machine's own systemd in a container over a throw-away overlay of
# the root file system, so that tests meet a real systemd, journald, D-Bus and
# polkit. Sourced by the real-systemd test; needs root.
#
# systemd never starts in this machine's own mount namespace: its boot would
# clear /tmp of the whole machine. It runs only under systemd-nspawn, on the
# overlay, whose writes go to a tmpfs that vanishes at the end.
#
#   container_can_boot      prints why this machine cannot, or nothing
#   container_boot          sets container_root, container_merged, container_leader;
#                           returns 2 when this machine may not mount (container_why says why)
#   container_run CMD...    runs a command inside, in all its namespaces
#   container_teardown      kills the container's systemd, unmounts, removes

container_root=
container_merged=
container_leader=
container_nspawn=
container_why=

container_can_boot() {
  if ((EUID != 0)); then
    echo "it needs root"
  elif ! command -v systemd-nspawn >/dev/null; then
    echo "systemd-nspawn is missing (Debian package systemd-container)"
  elif [[ ! -x /lib/systemd/systemd ]]; then
    echo "/lib/systemd/systemd is missing"
  elif ! grep -qw overlay /proc/filesystems && ! modprobe -q overlay 2>/dev/null; then
    echo "the kernel has no overlay file system"
  fi
}

container_boot() {
  container_root=$(mktemp -d /tmp/talvero-systemd.XXXXXX)
  if ! mount -t tmpfs -o mode=0700 tmpfs "$container_root" 2>/dev/null; then
    container_why="it may not mount a tmpfs (a container without CAP_SYS_ADMIN?)"
    return 2
  fi
  mkdir "$container_root"/upper "$container_root"/work "$container_root"/merged
  container_merged=$container_root/merged
  if ! mount -t overlay overlay \
    -o lowerdir=/,upperdir="$container_root"/upper,workdir="$container_root"/work \
    "$container_merged" 2>/dev/null; then
    container_why="it may not mount an overlay of / (a root that is itself an overlay?)"
    return 2
  fi
  # Units that would bind ports of the shared network, and the image's ban on
  # starting services from maintainer scripts.
  local unit
  for unit in postgresql.service postgresql@15-main.service console-getty.service \
    getty@tty1.service; do
    ln -sf /dev/null "$container_merged/etc/systemd/system/$unit"
  done
  rm -f "$container_merged/usr/sbin/policy-rc.d"
  systemd-nspawn -D "$container_merged" --register=no --keep-unit --link-journal=no \
    --uuid="$(tr -d - </proc/sys/kernel/random/uuid)" -b -q </dev/null \
    >"$container_root/console.log" 2>&1 &
  container_nspawn=$!
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    container_leader=$(ps -o pid=,comm= --ppid "$container_nspawn" 2>/dev/null |
      awk '$2 == "systemd" {print $1; exit}')
    [[ -n $container_leader ]] && break
    kill -0 "$container_nspawn" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $container_leader ]]; then
    echo "systemd-nspawn started no systemd:" >&2
    cat "$container_root/console.log" >&2
    return 1
  fi
  # Its bus comes up a moment after the process.
  local state
  for ((tries = 0; tries < 600; tries++)); do
    state=$(timeout 90 nsenter -t "$container_leader" -a systemctl is-system-running --wait 2>&1)
    [[ $state == *"Failed to connect to bus"* ]] || break
    sleep 0.1
  done
  # degraded: some unit of the machine's image failed, which is not ours to judge.
  if [[ $state != running && $state != degraded ]]; then
    echo "the container's systemd did not come up: $state" >&2
    return 1
  fi
}

container_run() {
  nsenter -t "$container_leader" -a -- "$@"
}

container_teardown() {
  if [[ -n $container_leader ]]; then
    kill -9 "$container_leader" 2>/dev/null || true
  elif [[ -n $container_nspawn ]]; then
    # No systemd of its own yet: systemd-nspawn takes its child down itself.
    kill -TERM "$container_nspawn" 2>/dev/null || true
  fi
  if [[ -n $container_nspawn ]]; then
    wait "$container_nspawn" 2>/dev/null || true
  fi
  if [[ -n $container_merged ]] && mountpoint -q "$container_merged"; then
    umount "$container_merged" || umount -l "$container_merged"
  fi
  if [[ -n $container_root ]]; then
    if mountpoint -q "$container_root"; then
      umount "$container_root" || umount -l "$container_root"
    fi
    rmdir "$container_root" 2>/dev/null || true
  fi
  container_leader=
  container_nspawn=
  container_merged=
  container_root=
}
