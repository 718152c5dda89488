#!/usr/bin/env bash
# Checks the built Debian package's files, modes and maintainer scripts, then
# unpacks it into a scratch root and starts the unpacked server, which must greet
# a client on its port. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(ls -t "$build"/trvserver_*.deb | head -n 1)
[ -f "$deb" ] || fail "no package"

scratch=$(mktemp -d)
server=""
cleanup() { [ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT

# Files and modes: "mode path" for what must be there.
dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); print $1, $6 }' >"$scratch/list"
while read -r mode path; do
  grep -qxF -e "$mode $path" "$scratch/list" || fail "missing or wrong mode: $mode $path"
done <<'LIST'
-rwxr-xr-x /usr/bin/TRVserver
-rwxr-xr-x /usr/bin/TRVclient
-rwxr-xr-x /usr/bin/TRVsimctl
-rwsr-x--- /usr/bin/TRVrootGate
-rwsr-x--- /usr/bin/TRVverify
-rwsr-x--- /usr/bin/TRVverify-dummy
-rwxr-xr-x /usr/bin/setScheduler
-rwxr-xr-x /usr/lib/trvserver/layout
-rw-r--r-- /etc/security/limits.d/TRVserver.conf
-rw-r--r-- /lib/systemd/system/TRVserver.service
-rw-r--r-- /etc/logrotate.d/TRVserver
-rw-r--r-- /usr/share/doc/trvserver/README.md
-rw-r--r-- /usr/share/doc/trvserver/copyright
-rw-r--r-- /usr/share/doc/trvserver/changelog.gz
-rw-r--r-- /usr/share/lintian/overrides/trvserver
-rw-r--r-- /usr/share/man/man8/TRVserver.8.gz
-rw-r--r-- /usr/share/man/man1/TRVclient.1.gz
-rw-r--r-- /usr/share/bash-completion/completions/TRVclient
-rwsr-x--- /var/lib/TRVserver/bin/cdrecord-dummy
-rwxr-xr-x /var/lib/TRVserver/bin/growisofs-dummy
LIST
grep -q ' /usr/bin/TRVpasswd$' "$scratch/list" || fail "no TRVpasswd link"
# The drive tool copies come from the machine at installation, not from the package.
! grep -qE ' /var/lib/TRVserver/bin/(cdrecord|cdrdao|mkisofs)$' "$scratch/list" || fail "package carries tool copies"
! grep -q ' /home/' "$scratch/list" || fail "package ships files below /home"

# Control part: the maintainer scripts parse, and everything below /etc is a conffile.
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm triggers; do
  [ -e "$scratch/control/$script" ] || fail "no $script"
  [ "$script" = triggers ] || sh -n "$scratch/control/$script" || fail "$script does not parse"
done
grep -q 'adduser --system' "$scratch/control/postinst" || fail "postinst creates no account"
for f in $(awk '$2 ~ /^\/etc\/.*[^\/]$/ && $1 ~ /^-/ { print $2 }' "$scratch/list"); do
  grep -qxF -e "$f" "$scratch/control/conffiles" || fail "$f is not a conffile"
done
dpkg-deb -f "$deb" Depends | grep -q genisoimage || fail "no dependency on genisoimage"

# The unpacked server answers on its port.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
etc="$scratch/etc"
mkdir -p "$etc" "$scratch/log" "$scratch/spool" "$scratch/home"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$etc/config" <<CONF
portNo = $port
logDir = $scratch/log
spoolDir = $scratch/spool
homeDir = $scratch/home
CONF
printf 'user = %s\ngroup = %s\n' "$(id -un)" "$(id -gn)" >"$etc/config-root"
TRVserverConfig="$etc/config" pidFile="$scratch/pid" "$root/usr/bin/TRVserver" --fg >"$scratch/out" 2>&1 &
server=$!
greeting=""
for _ in $(seq 50); do
  greeting=$(printf 'TRVP\r\n' | timeout 5 socat -T 2 - "TCP:127.0.0.1:$port" 2>/dev/null | head -n 1 || true)
  [ -n "$greeting" ] && break
  sleep 0.2
done
case "$greeting" in
  "INFO TRVserver"*) ;;
  *) cat "$scratch/out" "$scratch/log/log" 2>/dev/null | tail -20; fail "no greeting from the unpacked server: '$greeting'" ;;
esac
echo "package ok: $(basename "$deb")"
