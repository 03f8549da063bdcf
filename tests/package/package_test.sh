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
defaults=/etc/default/talvero
tmpfiles=/usr/lib/tmpfiles.d/talvero.conf
journal_dirs=(/var/log/journal /run/log/journal)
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
for path in "$home" "$unit" "$local_unit" "$wants" "$lib" "$rules" "$defaults" "$tmpfiles"; do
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
  rm -f "$unit" "$local_unit" "$wants" "$rules" "$defaults" "$tmpfiles"
  # The journal's ACLs for the operators' group, before the group goes.
  if getent group talvero-operators >/dev/null && command -v setfacl >/dev/null; then
    find "${journal_dirs[@]}" -type d -exec setfacl -x g:talvero-operators,d:g:talvero-operators {} + 2>/dev/null || true
    find "${journal_dirs[@]}" -type f -exec setfacl -x g:talvero-operators {} + 2>/dev/null || true
  fi
  echo PURGE | debconf-communicate talvero >/dev/null 2>&1 || true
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
[[ $(dpkg-deb -f "$deb" Maintainer) == *"<"*@*.*">" ]] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"

# Debian's own judgement of the package: no error, and no warning the
# package does not override with a reason (README, "The Debian package").
if command -v lintian >/dev/null; then
  lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
  problems=$(grep -E '^[EW]: ' <<<"$lintian_out" || true)
  [[ -z $problems ]] || fail "lintian: $problems"
  echo "package test: lintian: no error, no warning"
else
  fail "lintian is missing (scripts/setup.sh installs it)"
fi

# Built with Debian's hardening flags: bound at start (-z now), read-only
# relocations, stack protector, fortified C library calls.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
for program in usr/lib/talvero/talvero usr/bin/talvero-unit usr/bin/talvero-station; do
  elf="$unpacked/$program"
  readelf -d "$elf" | grep -qE 'BIND_NOW|FLAGS.*\bNOW\b' || fail "$program is not linked with -z now"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q __stack_chk_fail <<<"$symbols" || fail "$program is built without the stack protector"
  grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "$program calls no fortified function (_FORTIFY_SOURCE)"
done
rm -rf "$unpacked"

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
for doc in README.md.gz copyright changelog.gz; do
  [[ -s /usr/share/doc/talvero/$doc ]] || fail "/usr/share/doc/talvero/$doc is missing"
done
zcat /usr/share/doc/talvero/changelog.gz | head -n 1 | grep -qF "talvero ($version)" ||
  fail "the changelog does not begin with version $version"
for page in man8/talvero.8 man1/talvero-unit.1 man1/talvero-station.1; do
  [[ -s /usr/share/man/$page.gz ]] || fail "no manual page /usr/share/man/$page.gz"
done
# Every file as the package's md5sums have it.
verify=$(dpkg --verify talvero 2>&1) && [[ -z $verify ]] || fail "dpkg --verify: $verify"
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

# The administrators' options, a conffile that the unit reads.
dpkg-query -W -f='${Conffiles}\n' talvero | grep -q "^ $defaults " ||
  fail "$defaults is not a conffile"
grep -qx 'TALVERO_OPTIONS=""' "$defaults" || fail "$defaults does not set TALVERO_OPTIONS empty"

# The packaged program's home is the package's, without --home; its check
# reads that home, changes nothing and says what is wrong.
check_out=$(talvero --check-config --station tcp:127.0.0.1:1 2>&1) ||
  fail "talvero --check-config in the new home: $check_out"
grep -qx "Home: $home" <<<"$check_out" || fail "talvero --check-config's home: $check_out"
printf 'TcpUdpSrvPort=33b65\r\n' | install -o talvero -g talvero-operators -m 0660 /dev/stdin "$home/Talvero.ini"
check_code=0
check_out=$(talvero --check-config --station tcp:127.0.0.1:1 2>&1) || check_code=$?
((check_code == 1)) && grep -qF 'Problem: TcpUdpSrvPort "33b65" in Talvero.ini' <<<"$check_out" ||
  fail "talvero --check-config with a port that is no number: exit $check_code: $check_out"
[[ $(cat "$home/Talvero.ini") == $'TcpUdpSrvPort=33b65\r' ]] || fail "talvero --check-config changed Talvero.ini"
rm "$home/Talvero.ini"

# The operators may read the journal: ACLs on its folders.
for dir in "${journal_dirs[@]}"; do
  if [[ -d $dir ]]; then
    acl=$(getfacl -p "$dir" 2>&1)
    grep -qx 'group:talvero-operators:r-x' <<<"$acl" && grep -qx 'default:group:talvero-operators:r-x' <<<"$acl" ||
      fail "the operators may not read $dir: $acl"
  fi
done

# The unit, the package's own: runs the packaged program as talvero in its
# home, enabled for boot; nothing is written to /etc/systemd/system but the link.
for line in "ExecStart=$lib/talvero --service --home $home \$TALVERO_OPTIONS" \
  "EnvironmentFile=-$defaults" "WorkingDirectory=$home" \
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

# A purge keeps the data unless the administrator agreed, says so, and
# always keeps the accounts: their ids, handed out again, would own the data.
install -o talvero -g talvero-operators -m 0660 /dev/null "$home/Talvero_station.jnl"
run_step dpkg -P talvero
# systemd's memory of the unit goes with the purge, not before.
[[ ! -e $wants && ! -L $wants ]] || fail "$wants is left after dpkg -P"
[[ -e $home/Talvero_station.jnl ]] || fail "dpkg -P removed the data in $home without being asked to"
grep -qF "kept $home" "$log" || fail "dpkg -P does not say it kept $home: $(cat "$log")"
getent passwd talvero >/dev/null || fail "dpkg -P removed the user talvero"
for group in talvero talvero-operators; do
  getent group "$group" >/dev/null || fail "dpkg -P removed the group $group"
done
[[ ! -e $defaults ]] || fail "$defaults is left after dpkg -P"
[[ $(package_state) == not-installed ]] || fail "dpkg still knows talvero: $(package_state)"

# Installed again over the kept data and user; an administrator who agreed
# (here preseeded) has the purge delete the data.
run_step dpkg -i "$deb"
[[ $(id -u talvero) == "$uid" ]] || fail "installing over the kept user made another one"
[[ -e $home/Talvero_station.jnl ]] || fail "installing again lost the kept data"
echo "talvero talvero/purge-data boolean true" | debconf-set-selections
run_step dpkg -P talvero
[[ ! -e $home ]] || fail "$home is left after dpkg -P with talvero/purge-data true"
grep -qF "deleted $home" "$log" || fail "dpkg -P does not say it deleted $home: $(cat "$log")"
getent passwd talvero >/dev/null || fail "dpkg -P with talvero/purge-data true removed the user"
[[ $(package_state) == not-installed ]] || fail "dpkg still knows talvero: $(package_state)"

if ((failures)); then
  echo "package test: $failures failed checks" >&2
  exit 1
fi
echo "package test: passed"
