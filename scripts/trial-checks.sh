# Checks shared by scripts/kill-trials and scripts/power-cut-trials (sourced, not run).
# The sourcing script sets $work (its work folder) and $trial (named in every failure), and
# reads $failures at its end.
# shellcheck shell=bash disable=SC2154 # $work and $trial belong to the sourcing script
failures=0

fail() {
  echo "FAIL (trial $trial): $*" >&2
  failures=$((failures + 1))
}

# path TAB type TAB mode TAB modification time in ms, for every entry below $1.
manifest() {
  (cd "$1" && find . -mindepth 1 -printf '%P\t%y\t%m\t%T@\n') |
    awk -F'\t' -v OFS='\t' '{ split($4, t, "."); $4 = t[1] substr(t[2] "000", 1, 3); print }' | LC_ALL=C sort
}

# path TAB SHA-1, for every file below $1.
hashes() {
  (cd "$1" && find . -type f -printf '%P\0' | xargs -0 -r sha1sum) |
    awk '{ h = $1; sub(/^[0-9a-f]+  /, ""); print $0 "\t" h }' | LC_ALL=C sort
}

# generate_reference BUILD MODULES: the benchmarks' module tree (MODULES of them, all when
# empty) in $work/gen with its table in $work/gen/data, and an uninterrupted export of it in
# $work/reference, which every check compares with: $work/source.manifest and
# $work/source.hashes describe Modules, $work/written.hashes the Modules_new it gives,
# $work/reference.out what it reports.
generate_reference() {
  local build=$1 modules=$2
  # shellcheck disable=SC2086 # MODULES is absent or one number
  "$build/tests/kill_trials/generate_modules" "$work/gen" $modules
  # A German folder that the game ships read-only.
  chmod 0555 "$(find "$work/gen/Modules" -type d -iname de | LC_ALL=C sort | head -n 1)"
  mkdir "$work/reference"
  cp -a "$work/gen/Modules" "$work/reference/Modules"
  "$build/tools/lumivo-dev" export "$work/reference" "$work/gen/data" >"$work/reference.out"
  manifest "$work/gen/Modules" >"$work/source.manifest"
  hashes "$work/gen/Modules" >"$work/source.hashes"
  hashes "$work/reference/Modules_new" >"$work/written.hashes"
}

# check_copy TREE KIND: KIND "interrupted" for a Modules_new after an export was killed or the
# power cut (every entry there; files may also be written), "final" for a Modules_new after a
# completed export (everything equal to the reference, no temporary file).
check_copy() {
  local tree=$1 kind=$2
  manifest "$tree" >"$work/m.txt"
  hashes "$tree" >"$work/h.txt"
  awk -F'\t' -v kind="$kind" '
    FILENAME == ARGV[1] { type[$1] = $2; mode[$1] = $3; time[$1] = $4; next }
    FILENAME == ARGV[2] { source[$1] = $2; next }
    FILENAME == ARGV[3] { if ($2 != source[$1]) written[$1] = $2; next }
    FILENAME == ARGV[4] { hash[$1] = $2; next }
    {
      path = $1; n = split(path, parts, "/"); name = parts[n]
      if (name ~ /^\.lumivo-[0-9a-z][0-9a-z][0-9a-z][0-9a-z][0-9a-z][0-9a-z][0-9a-z][0-9a-z]\.tmp$/) {
        if (kind == "final") print "temporary file left: " path
        next
      }
      seen[path] = 1
      if (!(path in type)) { print "entry with no source: " path; next }
      if ($2 != type[path]) { print "type " $2 " instead of " type[path] ": " path; next }
      # An import cut short may leave a German folder writable by its owner, which the next puts right.
      if ($3 != mode[path] && !(kind == "interrupted" && $2 == "d" && tolower(name) == "de"))
        print "mode " $3 " instead of " mode[path] ": " path
      if ($2 != "f") next
      if (hash[path] == source[path]) {
        if ($4 != time[path]) print "time " $4 " instead of " time[path] ": " path
        if (kind == "final" && (path in written)) print "not written: " path
      } else if (hash[path] != written[path]) {
        print "damaged file under its final name: " path
      }
    }
    END {
      # Only a complete copy is named Modules_new.
      for (path in type) if (!(path in seen)) print "missing: " path
    }' "$work/source.manifest" "$work/source.hashes" "$work/written.hashes" "$work/h.txt" "$work/m.txt" \
    >"$work/problems.txt"
  if [ -s "$work/problems.txt" ]; then
    fail "$kind check of ${tree#"$work"/}: $(wc -l <"$work/problems.txt") problems, first: $(head -n 3 "$work/problems.txt" | paste -sd ';')"
  fi
}

# import_began BASE [quick]: whether the export into BASE has begun its import: a fresh copy is
# written under its unfinished name, where a temporary file of ours or a written file shows the
# import, and takes the name Modules_new after it. quick looks for the temporary files alone,
# which come first, and reads no file.
import_began() {
  local partial=$1/Modules_new.lumivo-partial
  [ -d "$1/Modules_new" ] && return 0
  [ -d "$partial" ] || return 1
  [ -n "$(find "$partial" -name '.lumivo-*.tmp' -print -quit 2>/dev/null)" ] && return 0
  [ "${2:-}" != quick ] || return 1
  # After the import's renames, before the name: a file as the export writes it.
  hashes "$partial" 2>/dev/null | awk -F'\t' '
    FILENAME == ARGV[1] { source[$1] = $2; next }
    FILENAME == ARGV[2] { if ($2 != source[$1]) written[$1] = $2; next }
    ($1 in written) && $2 == written[$1] { found = 1; exit }
    END { exit !found }' "$work/source.hashes" "$work/written.hashes" -
}

# check_modules_unchanged BASE: BASE/Modules is the generated tree, entry for entry.
check_modules_unchanged() {
  manifest "$1/Modules" >"$work/m.txt"
  hashes "$1/Modules" >"$work/h.txt"
  if ! cmp -s "$work/m.txt" "$work/source.manifest" || ! cmp -s "$work/h.txt" "$work/source.hashes"; then
    fail "Modules changed: $(diff "$work/source.manifest" "$work/m.txt" | head -n 3 | paste -sd ';')"
  fi
}

# check_next_export DEV BASE DATA: the export that follows an interruption runs to its end,
# reports what the uninterrupted one reported, leaves Modules as it was, no partial copy and
# a Modules_new equal to the reference.
check_next_export() {
  local dev=$1 base=$2 data=$3
  if ! "$dev" export "$base" "$data" >"$work/after.out" 2>"$work/after.err"; then
    fail "export after the interruption failed: $(head -c 300 "$work/after.err")"
    return
  fi
  cmp -s "$work/after.out" "$work/reference.out" ||
    fail "export after the interruption reported $(paste -sd ' ' "$work/after.out") instead of $(paste -sd ' ' "$work/reference.out")"
  check_modules_unchanged "$base"
  [ ! -e "$base/Modules_new.lumivo-partial" ] || fail "partial copy left after the next export"
  check_copy "$base/Modules_new" final
}

# remove_trees PATH...: removes each tree, read-only folders in it included.
remove_trees() {
  chmod -R u+w "$@" 2>/dev/null || true
  rm -rf "$@"
}

now_ms() { date +%s%3N; }

# sleep_ms MS
sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

# random_below N: a random number from 0 to N - 1 (N up to 2^30).
random_below() { echo $(((RANDOM * 32768 + RANDOM) % $1)); }
