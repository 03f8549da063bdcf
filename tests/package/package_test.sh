#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, checks what it put
# where, then removes and purges it. Needs root. The machine is left as it was
# found, also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ((EUID != 0)); then
  echo "package test: skipped, installing a package needs root" >&2
  exit 0
fi

# One package test at a time on this machine.
mkdir -p /run/lock
exec 9>/run/lock/talvero-package-test.lock
flock 9

unit=/lib/systemd/system/TalveroService.service
local_unit=/etc/systemd/system/TalveroService.service
wants=/etc/systemd/system/multi-user.target.wants/TalveroService.service
rules=/usr/share/polkit-1/rules.d/50-talvero.rules
home=/var/lib/talvero
lib=/usr/lib/talvero
version=$(sed -n 's/^project(talvero VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*" >&2
  exit 1
}
package_state() {
  dpkg-query -W -f='${db:Status-Status}' talvero 2>/dev/null || echo not-installed
}

# The clean-up removes all the package makes, so none of it may be here already.
[[ $(package_state) == not-installed ]] || die "the package talvero is installed on this machine"
for account in passwd group; do
  ! getent "$account" talvero >/dev/null || die "this machine has a $account entry talvero"
done
! getent group talvero-operators >/dev/null || die "this machine has a group talvero-operators"
for path in "$home" "$unit" "$local_unit" "$wants" "$lib" "$rules"; do
  [[ ! -e $path && ! -L $path ]] || die "$path exists on this machine"
done

log=$(mktemp)
cleanup() {
  rm -f "$log" "$log.unit"
  if [[ $(package_state) != not-installed ]] && ! dpkg --purge talvero >/dev/null 2>&1; then
    # A failing maintainer script would keep the package: purge it without them.
    rm -f /var/lib/dpkg/info/talvero.prerm /var/lib/dpkg/info/talvero.postrm
    dpkg --purge --force-remove-reinstreq talvero >/dev/null 2>&1 || true
  fi
  rm -rf "$home" "$lib"
  rm -f "$unit" "$local_unit" "$wants" "$rules"
  rm -rf /var/lib/systemd/deb-systemd-helper-enabled/TalveroService.service.dsh-also \
    /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/TalveroService.service
  if getent passwd talvero >/dev/null; then
    userdel talvero
  fi
  for group in talvero talvero-operators; do
    if getent group "$group" >/dev/null; then
      groupdel "$group"
    fi
  done
}
trap cleanup EXIT

deb=$(scripts/package.sh | tail -n 1)
[[ -f $deb ]] || die "scripts/package.sh made no package ($deb)"
[[ $(basename "$deb") == "talvero_${version}_amd64.deb" ]] || fail "package file name $deb"

# What the package says about itself.
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
# One package name a line, without the versions.
depend_names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for needed in libc6 libstdc++6 libgcc-s1 libfmt9 libsystemd0 adduser systemd; do
  grep -qxF "$needed" <<<"$depend_names" || fail "Depends lacks $needed: $depends"
done
! grep -q -- '-dev$' <<<"$depend_names" || fail "Depends names a development package: $depends"
not_root=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[[ -z $not_root ]] || fail "files not owned by root: $not_root"

run_step() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    die "$* failed"
  fi
}

run_step dpkg -i "$deb"
if [[ ! -d /run/systemd/system ]]; then
  grep -q "starts at the next boot" "$log" || fail "dpkg -i does not say when the service starts"
fi

# Files.
[[ $(readlink -f /usr/bin/talvero) == "$lib/talvero" ]] || fail "/usr/bin/talvero leads elsewhere"
for program in "$lib/talvero" "$lib/install.sh" "$lib/uninstall.sh" \
  /usr/bin/talvero-unit /usr/bin/talvero-station; do
  [[ -f $program && -x $program ]] || fail "$program is not an executable file"
done
for doc in README.md copyright; do
  [[ -s /usr/share/doc/talvero/$doc ]] || fail "/usr/share/doc/talvero/$doc is missing"
done
[[ $(talvero --version) == "talvero $version" ]] || fail "talvero --version: $(talvero --version)"
for tool in talvero-unit talvero-station; do
  "$tool" --help >/dev/null || fail "$tool --help"
done

# The account and its home.
IFS=: read -r _ _ uid _ _ user_home shell < <(getent passwd talvero) || die "no user talvero"
((uid < 1000)) || fail "talvero is not a system user (uid $uid)"
[[ $user_home == "$home" ]] || fail "home of talvero is $user_home"
[[ $shell == /usr/sbin/nologin ]] || fail "talvero has the shell $shell"
for group in dialout talvero-operators; do
  [[ " $(id -nG talvero) " == *" $group "* ]] || fail "talvero is not in the group $group"
done
# Shared with the operators' group, which what is made there inherits.
[[ $(stat -c '%U %G %a' "$home") == "talvero talvero-operators 2770" ]] ||
  fail "$home is $(stat -c '%U %G %a' "$home")"
[[ $(stat -c '%U %G %a' "$home/Resources") == "talvero talvero-operators 2770" ]] ||
  fail "$home/Resources is $(stat -c '%U %G %a' "$home/Resources" 2>&1)"
[[ -s $rules ]] || fail "no polkit rule $rules"

# The unit, the package's own: runs the packaged program as talvero in its
# home, enabled for boot; nothing is written to /etc/systemd/system but the link.
for line in "ExecStart=$lib/talvero --service --home $home" "WorkingDirectory=$home" \
  "User=talvero" "WantedBy=multi-user.target" "Restart=always" "StartLimitIntervalSec=0" "ExecReload=/bin/kill -HUP \$MAINPID" "WatchdogSec=30" \
  "ReadWritePaths=$home" "ProtectSystem=strict" "ProtectHome=yes"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks \"$line\""
done
[[ $(stat -c '%U %G %a' "$unit") == "root root 644" ]] || fail "$unit is $(stat -c '%U %G %a' "$unit")"
[[ ! -e $local_unit ]] || fail "the package wrote $local_unit"
[[ $(readlink "$wants") == "$unit" ]] || fail "the unit is not enabled"
# It exits 0 on keys it does not know, and says so: any output is a fault.
if ! verify=$(systemd-analyze verify "$unit" 2>&1) || [[ -n $verify ]]; then
  fail "systemd-analyze verify: $verify"
fi
# The unit's hardening, as systemd scores it (0 is the best, 10 the worst).
exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
  sed -n 's/.*Overall exposure level for TalveroService.service: \([0-9.]*\).*/\1/p')
if [[ -z $exposure ]] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }'; then
  fail "systemd-analyze security: exposure ${exposure:-unknown}, more than 3.0"
else
  echo "package test: systemd-analyze security exposure $exposure"
fi
# Members of talvero-operators may start, stop and restart this unit only.
if command -v node >/dev/null; then
  node - "$rules" <<'CHECK' || fail "the polkit rule answers wrongly"
const [rulesFile] = process.argv.slice(2);
let rule;
globalThis.polkit = { Result: { YES: 'yes', NOT_HANDLED: null }, addRule: (r) => (rule = r) };
new Function(require('fs').readFileSync(rulesFile, 'utf8'))();
const ask = (id, unit, verb, groups) =>
  rule({ id, lookup: (k) => ({ unit, verb })[k] }, { isInGroup: (g) => groups.includes(g) });
const op = ['talvero-operators'];
const cases = [
  ['org.freedesktop.systemd1.manage-units', 'TalveroService.service', 'start', op, 'yes'],
  ['org.freedesktop.systemd1.manage-units', 'TalveroService.service', 'stop', op, 'yes'],
  ['org.freedesktop.systemd1.manage-units', 'TalveroService.service', 'restart', op, 'yes'],
  ['org.freedesktop.systemd1.manage-units', 'TalveroService.service', 'start', ['users'], null],
  ['org.freedesktop.systemd1.manage-units', 'ssh.service', 'start', op, null],
  ['org.freedesktop.systemd1.manage-units', 'TalveroService.service', 'kill', op, null],
  ['org.freedesktop.systemd1.manage-unit-files', undefined, undefined, op, null],
];
let wrong = 0;
for (const [id, unit, verb, groups, expected] of cases) {
  if (ask(id, unit, verb, groups) !== expected) {
    console.error(`polkit rule: ${id} ${unit} ${verb} [${groups}] is not ${expected}`);
    wrong++;
  }
}
process.exit(wrong ? 1 : 0);
CHECK
fi

# The console's install.sh and uninstall.sh, beside the program, enable and
# disable the package's unit.
cp "$unit" "$log.unit"
run_step "$lib/uninstall.sh"
[[ ! -e $wants && ! -L $wants ]] || fail "$lib/uninstall.sh left the unit enabled"
run_step "$lib/install.sh" --home "$home"
[[ $(readlink "$wants") == "$unit" ]] || fail "$lib/install.sh did not enable the unit"
[[ ! -e $local_unit ]] || fail "$lib/install.sh wrote $local_unit"

# Installing over itself, as an upgrade does: the same unit, still enabled,
# for the same account.
run_step dpkg -i "$deb"
cmp -s "$unit" "$log.unit" || fail "the unit differs after installing again"
[[ $(readlink "$wants") == "$unit" ]] || fail "the unit is not enabled after installing again"
[[ $(id -u talvero) == "$uid" ]] || fail "installing again made another user talvero"
# A home of the earlier layout (talvero:talvero, 0750, files 0640) is handed
# to the operators' group by the upgrade, links left pointing where they did.
chgrp -R talvero "$home"
chmod 0750 "$home" "$home/Resources"
install -d -o talvero -g talvero -m 0750 "$home/Log_Service"
install -o talvero -g talvero -m 0640 /dev/null "$home/Log_Service/Errors.log"
ln -s "$log" "$home/planted"
run_step dpkg -i "$deb"
for path in "$home" "$home/Resources" "$home/Log_Service"; do
  [[ $(stat -c '%U %G %a' "$path") == "talvero talvero-operators 2770" ]] ||
    fail "after the upgrade $path is $(stat -c '%U %G %a' "$path")"
done
[[ $(stat -c '%U %G %a' "$home/Log_Service/Errors.log") == "talvero talvero-operators 660" ]] ||
  fail "after the upgrade Errors.log is $(stat -c '%U %G %a' "$home/Log_Service/Errors.log")"
[[ $(stat -c '%G %a' "$log") == "root 600" ]] || fail "the upgrade followed a link to $log"
rm "$home/planted"

# An administrator who disabled it keeps it disabled over an upgrade.
run_step systemctl disable TalveroService.service
run_step dpkg -i "$deb"
[[ ! -e $wants && ! -L $wants ]] || fail "an upgrade enabled the unit the administrator disabled"
run_step systemctl enable TalveroService.service

run_step dpkg -r talvero
for path in "$lib" /usr/bin/talvero /usr/bin/talvero-unit /usr/bin/talvero-station \
  /usr/share/doc/talvero "$unit" "$rules"; do
  [[ ! -e $path && ! -L $path ]] || fail "$path is left after dpkg -r"
done
[[ -d $home ]] || fail "dpkg -r removed the home $home"
getent passwd talvero >/dev/null || fail "dpkg -r removed the user talvero"

run_step dpkg -P talvero
# systemd's memory of the unit goes with the purge, not before.
[[ ! -e $wants && ! -L $wants ]] || fail "$wants is left after dpkg -P"
[[ ! -e $home ]] || fail "$home is left after dpkg -P"
! getent passwd talvero >/dev/null || fail "the user talvero is left after dpkg -P"
for group in talvero talvero-operators; do
  ! getent group "$group" >/dev/null || fail "the group $group is left after dpkg -P"
done
[[ $(package_state) == not-installed ]] || fail "dpkg still knows talvero: $(package_state)"

if ((failures)); then
  echo "package test: $failures failed checks" >&2
  exit 1
fi
echo "package test: passed"
