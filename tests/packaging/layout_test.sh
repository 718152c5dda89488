#!/usr/bin/env bash
# The layout script that postinst and "cmake --install" run, in a scratch tree, as
# root, while the server's account tries to swap the tool directory under it: the
# account must get nowhere, and every set-user-id file must be the real tool in a
# directory only root can change. Then a planted link must stop the layout before
# root changes the owner of what it names. Usage: layout_test.sh BUILD_DIR
set -euo pipefail
build=$1
layout="$build/packaging/layout"
user=cdwriter
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
getent passwd "$user" >/dev/null || { echo "skipped: no account $user"; exit 77; }
[ -x "$layout" ] || fail "no layout script at $layout"

scratch=$(mktemp -d)
attacker=""
cleanup() {
  touch "$scratch/stop" 2>/dev/null || true
  [ -z "$attacker" ] || wait "$attacker" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
chmod 0755 "$scratch"
home="$scratch/home"
etc="$scratch/etc"
mkdir -m 0755 "$scratch/attacker"
chown "$user" "$scratch/attacker"

"$layout" "$home" "$etc" "$scratch/spool" "$scratch/log" || fail "first layout"

# The account's attempts, each logged when it works: rename bin/ away, put a
# directory or program of its own into the home or into bin/, or into the
# directory where a copy is being made.
cat >"$scratch/attacker/run" <<'ATTACK'
home=$1; stop=$2
while [ ! -e "$stop" ]; do
  mv "$home/bin" "$home/bin.old" 2>/dev/null && echo "renamed bin"
  mkdir "$home/mine" 2>/dev/null && echo "made a directory in the home"
  cp /bin/true "$home/bin/cdrecord.new" 2>/dev/null && echo "wrote into bin"
  for work in "$home"/.copies.*; do
    [ -d "$work" ] && cp /bin/true "$work/cdrecord" 2>/dev/null && echo "wrote into $work"
  done
  mv "$home/sim" "$home/sim.old" 2>/dev/null && echo "renamed sim"
done
ATTACK
runuser -u "$user" -- sh "$scratch/attacker/run" "$home" "$scratch/stop" >"$scratch/attacker/log" 2>&1 &
attacker=$!
for _ in 1 2 3 4 5 6 7 8; do
  "$layout" "$home" "$etc" "$scratch/spool" "$scratch/log" || fail "layout under attack"
done
touch "$scratch/stop"
wait "$attacker" || true
attacker=""
[ ! -s "$scratch/attacker/log" ] || fail "the server's account got through: $(sort -u "$scratch/attacker/log" | head -5)"

# Owners and modes: "owner:group mode path" below the scratch tree.
while read -r owner mode path; do
  got=$(stat -c '%U:%G %a' "$scratch/$path")
  [ "$got" = "$owner $mode" ] || fail "$path is $got, not $owner $mode"
done <<LIST
root:root 755 home
root:root 755 home/bin
$user:$user 750 home/sim
$user:$user 700 home/blank
$user:$user 750 home/projects
$user:$user 750 spool
$user:$user 750 log
root:root 755 etc
$user:$user 600 etc/accounts
$user:$user 600 etc/password
LIST
for tool in cdrecord cdrdao; do
  [ "$(stat -c '%U:%G %a' "$home/bin/$tool")" = "root:$user 4750" ] || fail "$tool copy: $(stat -c '%U:%G %a' "$home/bin/$tool")"
  cmp -s "$home/bin/$tool" "$(readlink -f /usr/bin/$tool)" || fail "$tool copy differs from the installed tool"
done
[ "$(stat -c '%U:%G %a' "$home/bin/mkisofs")" = "root:root 755" ] || fail "mkisofs copy: $(stat -c '%U:%G %a' "$home/bin/mkisofs")"
[ -z "$(ls -A "$home" | grep '^\.copies')" ] || fail "a work directory was left behind"

# Every set-user-id or set-group-id file: root's, and every directory above it,
# up to the scratch tree, root's and writable by root alone.
while IFS= read -r file; do
  [ "$(stat -c %u "$file")" = 0 ] || fail "$file is set-user-id but not root's"
  dir=$(dirname "$file")
  while [ "$dir" != "$scratch" ]; do
    [ "$(stat -c %u "$dir")" = 0 ] || fail "$dir above $file is not root's"
    [ $((0$(stat -c %a "$dir") & 022)) -eq 0 ] || fail "$dir above $file is writable by others"
    dir=$(dirname "$dir")
  done
done < <(find "$scratch" -type f -perm /6000)

# A link where the account's directory should be (left by an older installation)
# stops the layout; what the link names keeps its owner.
mkdir -m 0755 "$scratch/victim"
rm -rf "$home/sim"
ln -s "$scratch/victim" "$home/sim"
if "$layout" "$home" "$etc" "$scratch/spool" "$scratch/log" 2>"$scratch/err"; then
  fail "the layout followed a link"
fi
grep -q "is a symbolic link" "$scratch/err" || fail "no word of the link: $(cat "$scratch/err")"
[ "$(stat -c %U "$scratch/victim")" = root ] || fail "the layout gave the link's target away"
echo "layout ok"
