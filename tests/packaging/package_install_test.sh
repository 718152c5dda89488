#!/usr/bin/env bash
# Installs the built Debian package on this machine with apt-get and uses it as a
# new administrator and a client would: the daemon started as the unit starts it
# (TRVserver --fg, as root, dropping to cdwriter), without a drive first, then with
# a simulated writer; an account from TRVuseradd uploads a tree and has it burnt,
# and the disc is read back with isoinfo. Then apt-get purge must leave nothing of
# the package but the spool with its sessions.
#
# It changes /etc, /usr and /var, so it runs only where asked to (CI=true or
# TRV_PACKAGE_INSTALL=1), as root, on a machine without systemd (whose postinst
# would start a daemon of its own) and without any TRVserver installation; it
# leaves the machine as it found it, also when it fails.
# Usage: package_install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "${CI:-}" = true ] || [ "${TRV_PACKAGE_INSTALL:-}" = 1 ] ||
  skip "installs the package on this machine; set TRV_PACKAGE_INSTALL=1 to run it"
[ "$(id -u)" -eq 0 ] || skip "needs root"
[ ! -d /run/systemd/system ] || skip "systemd runs here, and postinst would start the service"
deb=$(ls -t "$build"/trvserver_*.deb 2>/dev/null | head -n 1)
[ -f "$deb" ] || fail "no package in $build"

# One run at a time on this machine, whichever tree it comes from.
exec 8>/run/lock/trvserver-package-install-test.lock
flock -w 600 8 || fail "another package test holds the machine"
dpkg-query -W -f='${Status}' trvserver 2>/dev/null | grep -q 'ok installed' && skip "trvserver is installed here"
for path in /etc/TRVserver /var/lib/TRVserver /var/log/TRVserver /var/spool/TRVserver /usr/lib/trvserver; do
  [ ! -e "$path" ] || skip "$path exists: an installation that is not this test's"
done

scratch=$(mktemp -d)
chmod 0755 "$scratch"
server=""
installed=0
stop_server() {
  [ -n "$server" ] || return 0
  kill -TERM "$server" 2>/dev/null || true
  local status=0
  wait "$server" || status=$?
  server=""
  return $status
}
cleanup() {
  stop_server || true
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q trvserver >"$scratch/purge-again.log" 2>&1 || true
  fi
  # The spool was not there before: purging keeps it for the users, the test does not.
  rm -rf /var/spool/TRVserver
  rm -rf "$scratch"
}
trap cleanup EXIT

# A port of the suite's own range, claimed for as long as this script runs.
mkdir -p "$build/test-ports"
port=""
for _ in $(seq 200); do
  candidate=$((20000 + RANDOM % 12000))
  exec 9>"$build/test-ports/$candidate"
  if flock -n 9 && ! ss -Hltn "sport = :$candidate" | grep -q .; then
    port=$candidate
    break
  fi
  exec 9>&-
done
[ -n "$port" ] || fail "no free port"

# The daemon as the unit starts it, with the environment systemd gives (a UTF-8
# locale, a plain PATH); only its pid file goes elsewhere, beside the test.
start_server() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 pidFile="$scratch/pid" \
    /usr/bin/TRVserver --fg >"$scratch/$1.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    ss -Hltn "sport = :$port" | grep -q . && return 0
    kill -0 "$server" 2>/dev/null || { cat "$scratch/$1.out"; fail "the daemon ended"; }
    sleep 0.1
  done
  cat "$scratch/$1.out"
  fail "the daemon does not listen on $port"
}
# The writer protocol's greeting, up to its OK or ERR line.
greeting() {
  printf 'TRVP\r\n' | timeout 20 socat -T 15 - "TCP:127.0.0.1:$port" 2>/dev/null | tr -d '\r' |
    sed -n '/^\(OK\|ERR\)/{p;q};p' || true
}
server_log() { tail -n 30 /var/log/TRVserver/log 2>/dev/null || true; }

echo "installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Lock::Timeout=300 "$deb" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "apt-get install"; }
installed=1
dpkg-query -L trvserver | sort >"$scratch/files"

# The layout postinst made: root's home and tool directory, the account's own parts.
home=/var/lib/TRVserver
while read -r owner mode path; do
  got=$(stat -c '%U:%G %a' "$path")
  [ "$got" = "$owner $mode" ] || fail "$path is $got, not $owner $mode"
done <<LIST
root:root 755 $home
root:root 755 $home/bin
cdwriter:cdwriter 750 $home/sim
cdwriter:cdwriter 700 $home/blank
cdwriter:cdwriter 750 $home/projects
root:cdwriter 4750 $home/bin/cdrecord
root:cdwriter 4750 $home/bin/cdrdao
root:root 755 $home/bin/mkisofs
root:cdwriter 4750 $home/bin/cdrecord-dummy
root:cdwriter 4750 /usr/bin/TRVrootGate
root:cdwriter 4750 /usr/bin/TRVverify
cdwriter:cdwriter 750 /var/spool/TRVserver
cdwriter:cdwriter 750 /var/log/TRVserver
root:root 755 /etc/TRVserver
cdwriter:cdwriter 600 /etc/TRVserver/accounts
LIST
cmp -s "$home/bin/mkisofs" "$(readlink -f /usr/bin/mkisofs)" || fail "the copy of mkisofs is not the installed one"
# No set-user-id file of the package below a directory that anyone but root may change.
while IFS= read -r file; do
  dir=$(dirname "$file")
  while [ "$dir" != / ]; do
    [ "$(stat -c %u "$dir")" = 0 ] && [ $((0$(stat -c %a "$dir") & 022)) -eq 0 ] ||
      fail "$dir above the set-user-id $file is not root's alone"
    dir=$(dirname "$dir")
  done
done < <(find /usr/bin /usr/lib/trvserver "$home" -xdev -type f -perm /6000)
runuser -u cdwriter -- mv "$home/bin" "$home/gone" 2>/dev/null && fail "the server's account could rename $home/bin"
man -w TRVserver >/dev/null && man -w TRVsimctl >/dev/null || fail "no manual pages"

# First start, as a new administrator would: no drive, simulation off. The port
# is the only line the test writes.
printf 'portNo = %s\n' "$port" >/etc/TRVserver/config
start_server first
[ "$(ps -o user= -p "$server")" = cdwriter ] || fail "the daemon runs as $(ps -o user= -p "$server")"
first=$(greeting)
case "$first" in
  *"ERR server configuration error"*) ;;
  *) server_log; fail "without a drive the greeting is: $first" ;;
esac
status=$(/usr/bin/TRVclient -H 127.0.0.1 -p "$port" status) || fail "TRVclient status: $status"
for want in "server configuration error: Cannot autodetect a writer." "sudo -u cdwriter TRVsimctl add cd cdwriter" \
            "more: http://127.0.0.1:$port/config/error/noWriter.html"; do
  grep -qF -e "$want" <<<"$status" || { server_log; fail "TRVclient status does not say \"$want\": $status"; }
done
stop_server || fail "SIGTERM did not end the daemon with status 0"
grep -qxE '[A-Z]{8}' /etc/TRVserver/password || fail "no random administrator password"
[ "$(stat -c '%U %a' /etc/TRVserver/password)" = "cdwriter 600" ] || fail "password file: $(stat -c '%U %a' /etc/TRVserver/password)"

# The server tried without a drive, as the help says: simulation on, a simulated
# writer made by the server's account, and an account for the client.
echo "simulation = on" >>/etc/TRVserver/config
runuser -u cdwriter -- /usr/bin/TRVsimctl add cd cdwriter >/dev/null || fail "TRVsimctl add as cdwriter"
printf 'sesame12\n' | /usr/bin/TRVuseradd alice >"$scratch/useradd.out" 2>&1 || fail "TRVuseradd: $(cat "$scratch/useradd.out")"
[ "$(stat -c %U /etc/TRVserver/accounts)" = cdwriter ] || fail "TRVuseradd gave the accounts file to $(stat -c %U /etc/TRVserver/accounts)"

start_server second
second=$(greeting)
[ "$(tail -n 1 <<<"$second")" = "OK connected" ] || { server_log; fail "with a simulated writer the greeting is: $second"; }

tree="$scratch/tree"
mkdir -p "$tree/docs"
printf 'Grüße aus dem Paket\n' >"$tree/docs/grüße.txt"
head -c 3000000 /dev/urandom >"$tree/data.bin"
export TRVCLIENT_PASSWORD=sesame12
client=(/usr/bin/TRVclient -H 127.0.0.1 -p "$port" -u alice)
"${client[@]}" upload -s disc1 "$tree" </dev/null >"$scratch/upload.out" 2>&1 || fail "upload: $(cat "$scratch/upload.out")"
# The installed completion, loaded as bash-completion loads it, offers the session.
offered=$(HOME="$scratch" XDG_CONFIG_HOME=/dev/null bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader TRVclient
  offers() {
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _TRVclient
    echo "${COMPREPLY[*]}"
  }
  offers TRVclient -H 127.0.0.1 -p "$1" -u alice burn ""' _ "$port" 2>&1) || true
[ "$offered" = disc1 ] || fail "the installed completion offers \"$offered\" for burn"
"${client[@]}" -v burn --rock-ridge --joliet disc1 </dev/null >"$scratch/burn.out" 2>&1 &
burner=$!
# The writer opens its tray when it is reserved; the disc goes in then.
for _ in $(seq 300); do
  runuser -u cdwriter -- /usr/bin/TRVsimctl show cd | grep -q '^tray=open' && break
  sleep 0.1
done
runuser -u cdwriter -- /usr/bin/TRVsimctl insert cd CD-R blank >/dev/null || fail "TRVsimctl insert"
wait "$burner" || { cat "$scratch/burn.out"; server_log; fail "the burn failed"; }
grep -qx "OK cdrecord success" "$scratch/burn.out" || { cat "$scratch/burn.out"; fail "no \"OK cdrecord success\""; }

medium="$home/sim/cd/medium"
isoinfo -R -i "$medium" -x /data.bin >"$scratch/data.back" || fail "isoinfo cannot read the disc"
cmp -s "$scratch/data.back" "$tree/data.bin" || fail "the disc's data.bin differs from the uploaded one"
[ "$(isoinfo -R -i "$medium" -x /docs/grüße.txt)" = "Grüße aus dem Paket" ] || fail "the disc's grüße.txt: $(isoinfo -R -l -i "$medium")"
stop_server || fail "SIGTERM did not end the daemon with status 0"
spool_before=$(cd /var/spool/TRVserver && find . | sort)
grep -q disc1 <<<"$spool_before" || fail "the session is not in the spool: $spool_before"

# Purge: nothing of the package stays but the spool with its sessions.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q trvserver >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log"; fail "apt-get purge"; }
installed=0
while IFS= read -r path; do
  [ -d "$path" ] && continue  # directories other packages share
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "purge left $path"
done <"$scratch/files"
for path in /etc/TRVserver $home /var/log/TRVserver /usr/lib/trvserver /usr/share/doc/trvserver; do
  [ ! -e "$path" ] || fail "purge left $path: $(find "$path" | head -5)"
done
left=$(find /etc/systemd /var/lib/systemd -name '*TRVserver*' 2>/dev/null || true)
[ -z "$left" ] || fail "purge left $left"
! dpkg-statoverride --list | grep -q TRV || fail "purge left $(dpkg-statoverride --list | grep TRV)"
[ "$(cd /var/spool/TRVserver && find . | sort)" = "$spool_before" ] || fail "purge changed the spool"
echo "package install ok: $(basename "$deb") on port $port"
