#!/bin/sh
# Builds the demo packages from the repository's demo tools:
#   make_packages.sh <bsdtar> <demo source folder> <window program> <output folder>
# Each package is staged in a scratch folder and archived with bsdtar, in the forms the catalog
# names: zip and tar.gz, with and without one outermost folder.
set -eu
bsdtar=$1 src=$2 app=$3 out=$4
stage="$out/stage"
rm -rf "$stage" "$out/packages"
mkdir -p "$stage" "$out/packages"

pack() { # <archive> <folder to archive from> <entries...>
  archive=$1 from=$2
  shift 2
  (cd "$from" && "$bsdtar" -a -cf "$out/packages/$archive" "$@")
}

# desk-clock: zip with one outermost folder (stripped on install).
mkdir -p "$stage/clock/desk-clock-1.0.0"
cp "$app" "$stage/clock/desk-clock-1.0.0/desk-clock"
echo 1.0.0 >"$stage/clock/desk-clock-1.0.0/VERSION"
pack desk-clock-1.0.0.zip "$stage/clock" desk-clock-1.0.0

# focus-timer: tar.gz with one outermost folder, in two versions for the update.
for v in 1.0.0 1.1.0; do
  mkdir -p "$stage/timer-$v/focus-timer"
  cp "$src/focus-timer/focus-timer" "$stage/timer-$v/focus-timer/"
  echo "$v" >"$stage/timer-$v/focus-timer/VERSION"
  pack "focus-timer-$v.tar.gz" "$stage/timer-$v" focus-timer
done

# sysinfo: tar.gz without an outermost folder.
mkdir -p "$stage/sysinfo"
cp "$src/sysinfo/sysinfo" "$stage/sysinfo/"
echo 1.0.0 >"$stage/sysinfo/VERSION"
pack sysinfo-1.0.0.tar.gz "$stage/sysinfo" sysinfo VERSION

# quick-notes: an installer-kind tool, a zip without an outermost folder holding its setup.
mkdir -p "$stage/notes"
cp "$src/quick-notes/setup.sh" "$stage/notes/"
cp "$app" "$stage/notes/quick-notes"
pack quick-notes-setup-1.0.0.zip "$stage/notes" setup.sh quick-notes

rm -rf "$stage"
