#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The version a build carries (cmake/version.cmake), read from trees made
# here: a repository whose first commit signs a release, commits after it,
# a release signed again, a source archive with no git, one unpacked inside
# another repository, and a shallow clone. Each version after the release
# must sort after it and after the one before, in dpkg's order.
#   sh version_test.sh SOURCE_DIR WORK_DIR
set -u
for tool in git dpkg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done
. "$1/tests/testlib.sh"
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
release=$(sed -n 's/^project(kelvaro VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

# version DIR: the version a build of DIR carries.
version() { cmake -DSOURCE_DIR="$1" -P "$1/cmake/version.cmake" 2>"$work/stderr"; }
hash() { git -C "$1" rev-parse --short=7 HEAD; }
# later A B: "yes" when A sorts after B.
later() { if dpkg --compare-versions "$1" gt "$2"; then echo yes; else echo "no: $1 <= $2"; fi; }

# A repository of the files the version is read from.
repo=$work/repo
mkdir -p "$repo/doc" "$repo/cmake"
cp "$src/CMakeLists.txt" "$repo/"
cp "$src/cmake/version.cmake" "$repo/cmake/"
cp "$src/doc/changelog" "$repo/doc/"
git -C "$repo" init -q
git -C "$repo" config user.email test@example.org
git -C "$repo" config user.name test
commit() { git -C "$repo" commit -q --allow-empty -m "$1"; }
git -C "$repo" add -A
commit "release"
check "at the release commit: the release" "$release" "$(version "$repo")"

commit "one more"
first=$(version "$repo")
check "a commit after it: +git1 and its hash" "$release+git1.$(hash "$repo")" "$first"
check "a commit after it sorts after the release" yes "$(later "$first" "$release")"

# A change to the top entry that leaves its signature as it was is a
# commit after the release too.
sed -i '3i\  * One more change.' "$repo/doc/changelog"
git -C "$repo" commit -q -am "a line in the top entry"
second=$(version "$repo")
check "a line added to the release's entry: +git2 and its hash" \
  "$release+git2.$(hash "$repo")" "$second"
check "the next commit sorts after the one before" yes "$(later "$second" "$first")"

check "a source archive: the release" "$release" \
  "$(mkdir "$work/archive" && git -C "$repo" archive HEAD | tar -x -C "$work/archive" &&
    version "$work/archive")"
# Kept in a folder of another repository, even committed there and with
# commits after it, the archive has no history of its own.
outer=$work/outer
mkdir -p "$outer/vendored"
git -C "$repo" archive HEAD | tar -x -C "$outer/vendored"
git -C "$outer" init -q
git -C "$outer" add -A
git -C "$outer" -c user.email=test@example.org -c user.name=test commit -q -m vendored
git -C "$outer" -c user.email=test@example.org -c user.name=test commit -q --allow-empty -m after
check "a source archive committed into another repository: the release" \
  "$release" "$(version "$outer/vendored")"

git clone -q --depth 1 "file://$repo" "$work/shallow" 2>/dev/null
shallow=$(version "$work/shallow")
check "a shallow clone past the release: +git0 and its hash" \
  "$release+git0.$(hash "$work/shallow")" "$shallow"
check "a shallow clone past the release sorts after it" yes "$(later "$shallow" "$release")"
check "a shallow clone says it cannot count" yes \
  "$(grep -q 'shallow clone lacks the commit' "$work/stderr" && echo yes)"

# Signing the entry again (its date) makes that commit the release.
sed -i '0,/^ -- /s/^\( -- .*  \).*/\1Sun, 03 Jan 2027 10:00:00 +0000/' "$repo/doc/changelog"
git -C "$repo" commit -q -am "release signed again"
check "the commit that signs the entry again: the release" "$release" "$(version "$repo")"
commit "after the new signature"
check "a commit after the new signature: +git1" "$release+git1.$(hash "$repo")" \
  "$(version "$repo")"

rm -rf "$work"
finish
