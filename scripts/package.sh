#!/usr/bin/env bash
# Builds the Debian package of talvero from a Release build (build/release) and
# prints its path: build/package/talvero_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
build=build/release
out=build/package

# Everything but the package's path goes to standard error. Only the packaged
# programs are built: the tree's tests and benchmarks (scripts/test.sh builds and
# runs them here too, bench/run measures here) stay as they are.
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -- talvero talvero-unit talvero-station >&2

version=$("$build/talvero" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
deb="$out/talvero_${version}_${arch}.deb"

# dpkg-shlibdeps expects a source tree: debian/control and the files below debian/<package>/.
work="$out/work"
root="$work/debian/talvero"
rm -rf "$work"
mkdir -p "$root/DEBIAN" "$root/usr/bin"
touch "$work/debian/control"

# The program and the scripts the console runs lie in one folder, which the
# program finds through /proc/self/exe: that names the file behind the symlink.
install -D -m 0755 "$build/talvero" "$root/usr/lib/talvero/talvero"
install -m 0755 packaging/deb/install.sh packaging/deb/uninstall.sh "$root/usr/lib/talvero/"
ln -s ../lib/talvero/talvero "$root/usr/bin/talvero"
install -m 0755 "$build/talvero-unit" "$build/talvero-station" "$root/usr/bin/"
# Stripped as dh_strip strips programs.
strip --remove-section=.comment --remove-section=.note "$root/usr/lib/talvero/talvero" \
  "$root/usr/bin/talvero-unit" "$root/usr/bin/talvero-station"
# The unit is the one talvero -INSTALL writes, for the packaged program,
# home and account; administrators change the rest of it with drop-ins.
unit=$("$root/usr/lib/talvero/talvero" -INSTALL --print-unit --home /var/lib/talvero \
  --service-user talvero)
staged="$PWD/$root/usr/lib/talvero/talvero"
grep -qxF "ExecStart=$staged --service --home /var/lib/talvero" <<<"$unit" || {
  echo "package.sh: the unit does not run $staged:" >&2
  echo "$unit" >&2
  exit 1
}
# Administrators add options in /etc/default/talvero rather than overriding
# ExecStart; systemd splits the unbraced $TALVERO_OPTIONS into words.
unit=$(awk -v exec_start="ExecStart=$staged --service --home /var/lib/talvero" '
  $0 == exec_start { print "EnvironmentFile=-/etc/default/talvero"; print $0 " $TALVERO_OPTIONS"; next }
  { print }' <<<"$unit")
install -d "$root/lib/systemd/system"
printf '%s\n' "${unit//"$staged"//usr/lib/talvero/talvero}" >"$root/lib/systemd/system/TalveroService.service"
chmod 0644 "$root/lib/systemd/system/TalveroService.service"
install -D -m 0644 packaging/deb/talvero.default "$root/etc/default/talvero"
echo /etc/default/talvero >"$root/DEBIAN/conffiles"
# Members of talvero-operators may read the journal.
install -D -m 0644 packaging/deb/talvero.tmpfiles "$root/usr/lib/tmpfiles.d/talvero.conf"
# Members of talvero-operators may start, stop and restart the service.
install -D -m 0644 packaging/deb/talvero.rules "$root/usr/share/polkit-1/rules.d/50-talvero.rules"
doc="$root/usr/share/doc/talvero"
install -D -m 0644 packaging/deb/copyright "$doc/copyright"
# A native package's changelog, for this very version.
changelog_version=$(dpkg-parsechangelog -l packaging/deb/changelog -S Version)
[[ $changelog_version == "$version" ]] || {
  echo "package.sh: packaging/deb/changelog is for $changelog_version, the program is $version" >&2
  exit 1
}
gzip -9n <packaging/deb/changelog >"$doc/changelog.gz"
gzip -9n <README.md >"$doc/README.md.gz"
for page in packaging/deb/man/*.[18]; do
  section=${page##*.}
  install -d "$root/usr/share/man/man$section"
  gzip -9n <"$page" >"$root/usr/share/man/man$section/$(basename "$page").gz"
done
install -D -m 0644 packaging/deb/lintian-overrides "$root/usr/share/lintian/overrides/talvero"
find "$root/usr/share" -type f -exec chmod 0644 {} +
install -m 0755 packaging/deb/postinst packaging/deb/prerm packaging/deb/postrm \
  packaging/deb/config "$root/DEBIAN/"
install -m 0644 packaging/deb/templates "$root/DEBIAN/"

shlibs=$(cd "$work" &&
  dpkg-shlibdeps -O debian/talvero/usr/lib/talvero/talvero debian/talvero/usr/bin/talvero-unit \
    debian/talvero/usr/bin/talvero-station | sed -n 's/^shlibs:Depends=//p')
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)

cat >"$root/DEBIAN/control" <<CONTROL
Package: talvero
Version: $version
Architecture: $arch
Maintainer: Talvero developers <developers@talvero.example>
Installed-Size: $installed_size
Depends: $shlibs, adduser, debconf (>= 0.5) | debconf-2.0, systemd
Recommends: polkitd
Section: net
Priority: optional
Description: receiver gateway for alarm central stations
 Talvero receives the frames of GPRS alarm communicators over TCP and UDP,
 answers them, keeps a record of every unit, and hands each alarm event as a
 line of the receiver automation format over a serial port to the monitoring
 software of the central station. It runs as the systemd service
 TalveroService under the user talvero, with its data in /var/lib/talvero;
 members of the group talvero-operators may start and stop it.
 .
 The field tools talvero-unit and talvero-station play a field unit and the
 monitoring software, for installing and testing a receiver.
CONTROL

# What dpkg --verify checks the installed files against.
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums" "$root/DEBIAN/conffiles"

dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >&2
echo "$PWD/$deb"
