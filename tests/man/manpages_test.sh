#!/usr/bin/env bash
# The manual pages say what the programs do: each has one, the client's page names
# every command and option that the client's own help names, and every
# environment variable that the daemon or the client reads is documented on its
# page. Usage: manpages_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
text() { zcat "$build/man/$1.gz" | groff -man -Tascii -P -cbou 2>/dev/null; }

for page in TRVserver.8 TRVclient.1 TRVuseradd.8 TRVsimctl.1 TRVverify.8 TRVrootGate.8 setScheduler.8 cdrecord-dummy.1; do
  [ -s "$build/man/$page.gz" ] || fail "no manual page $page"
  warnings=$(zcat "$build/man/$page.gz" | groff -man -ww -z 2>&1) || true
  [ -z "$warnings" ] || fail "$page: $warnings"
done
for program in TRVpasswd TRVverify-dummy cdrdao-dummy growisofs-dummy dvd+rw-format-dummy dvd+rw-mediainfo-dummy; do
  grep -qF -e "$program" "$source/man/CMakeLists.txt" || fail "no page links $program"
done

client=$(text TRVclient.1)
commands=$("$build/bin/TRVclient" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "the client's help lists no commands"
for command in $commands; do
  grep -qE "^       $command( |$)" <<<"$client" || fail "TRVclient(1) has no entry for the command $command"
  for option in $("$build/bin/TRVclient" help "$command" | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -e "$option" <<<"$client" || fail "TRVclient(1) does not name $option of $command"
  done
done
for option in $("$build/bin/TRVclient" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -e "$option" <<<"$client" || fail "TRVclient(1) does not name $option"
done

# Environment variables: what the code reads, the page names.
documented() {
  local page=$1
  shift
  local names
  names=$(grep -rhoE 'getenv\("[A-Za-z_]+"\)' "$@" | sed -n 's/getenv("\(.*\)")/\1/p' | sort -u || true)
  for name in $names; do
    [ "$name" = PATH ] && continue
    grep -qw -e "$name" <<<"$(text "$page")" || fail "$page does not document $name"
  done
}
documented TRVserver.8 "$source"/{server,config,lang,burn,store,web,reload,accounts}
documented TRVclient.1 "$source/client"
for name in TRVCLIENT_PASSWORD TRVCLIENT_NEW_PASSWORD; do
  grep -qF -e "\"$name\"" "$source"/client/*.cpp || fail "the client no longer reads $name"
  grep -qw -e "$name" <<<"$client" || fail "TRVclient(1) does not document $name"
done
echo "manual pages ok"
