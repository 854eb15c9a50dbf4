#!/usr/bin/env bash
# What the scripts a developer runs do before any build: scripts/run without a display,
# scripts/setup (and so scripts/test) with CMake arguments over an existing build folder, and
# the kill trials with an absolute LUMIVO_BUILD. CMake and dpkg-query are stand-ins that record
# their calls, so nothing is installed, configured or built.
# Usage: test_scripts.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/lumivo-test-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL ($case): $*" >&2
  failures=$((failures + 1))
}

# The stand-ins: cmake appends its arguments to $work/cmake.log, one call a line; a build of a
# folder below the fake checkout leaves there a program that says it started. Every package
# counts as installed.
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<'STANDIN'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_LOG"
if [ "$1" = --build ] && [ -n "${FAKE_CHECKOUT:-}" ] && [[ $(realpath -m "$2") == "$FAKE_CHECKOUT"/* ]]; then
  mkdir -p "$2/src/gui"
  printf '#!/bin/sh\necho started\n' >"$2/src/gui/lumivo"
  chmod +x "$2/src/gui/lumivo"
fi
STANDIN
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH=$work/bin:$PATH CMAKE_LOG=$work/cmake.log

# A checkout holding only the scripts under test, so that nothing of the real one is built.
checkout=$work/checkout
mkdir -p "$checkout/scripts"
cp "$source_dir/scripts/run" "$source_dir/scripts/setup" "$source_dir/scripts/lib.sh" "$checkout/scripts/"
export FAKE_CHECKOUT=$checkout

# scripts/run: ENVIRONMENT, whether it starts the program, and what it says otherwise.
run_cases=(
  "|no|DISPLAY and WAYLAND_DISPLAY are unset"
  "QT_QPA_PLATFORM=xcb|no|QT_QPA_PLATFORM is \"xcb\""
  "QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=|no|QT_QPA_PLATFORM is \"wayland\""
  "QT_QPA_PLATFORM=wayland;xcb|no|QT_QPA_PLATFORM is \"wayland;xcb\""
  "DISPLAY=:99|yes|"
  "WAYLAND_DISPLAY=wayland-9|yes|"
  "QT_QPA_PLATFORM=offscreen|yes|"
  "QT_QPA_PLATFORM=wayland;xcb DISPLAY=:99|yes|"
)
for entry in "${run_cases[@]}"; do
  IFS='|' read -r environment starts says <<<"$entry"
  case="scripts/run with '${environment}'"
  rm -rf "$checkout/build" "$CMAKE_LOG"
  touch "$CMAKE_LOG"
  # shellcheck disable=SC2086 # the environment is words NAME=VALUE
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $environment "$checkout/scripts/run" 2>&1)
  status=$?
  if [ "$starts" = yes ]; then
    [ "$status" -eq 0 ] && [ "$output" = started ] || fail "the program did not start: status $status, $output"
  else
    [ "$status" -eq 1 ] || fail "status $status instead of 1"
    [[ $output == "Lumivo needs a graphical desktop: no display is available ("*"$says"*")." ]] ||
      fail "it said: $output"
    [ ! -s "$CMAKE_LOG" ] || fail "it built first: $(paste -sd ';' "$CMAKE_LOG")"
  fi
done

# scripts/setup BUILD_DIR [CMAKE_ARGS]: whether the folder is configured already, the
# arguments, and the calls of cmake expected.
setup_cases=(
  "new||--preset linux -B b;--build b"
  "new|-DLUMIVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug|--preset linux -B b -DLUMIVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug;--build b"
  "configured||--build b"
  "configured|-DLUMIVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug|-S . -B b -DLUMIVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug;--build b"
)
for entry in "${setup_cases[@]}"; do
  IFS='|' read -r state arguments expected <<<"$entry"
  case="scripts/setup b $arguments over a $state folder"
  rm -rf "$checkout/b" "$CMAKE_LOG"
  touch "$CMAKE_LOG"
  if [ "$state" = configured ]; then
    mkdir "$checkout/b"
    touch "$checkout/b/build.ninja"
  fi
  # shellcheck disable=SC2086 # the arguments are words
  output=$("$checkout/scripts/setup" b $arguments 2>&1) || fail "status $?: $output"
  calls=$(paste -sd ';' "$CMAKE_LOG")
  [ "$calls" = "$expected" ] || fail "cmake was called as '$calls' instead of '$expected'"
done

# The kill trials with the build folder given as an absolute path, in the smallest run: one
# module, one kill of the export and one of the overlay save, no power cut.
case="scripts/kill-trials with LUMIVO_BUILD=$build_dir"
if [ -x "$build_dir/tools/lumivo-dev" ] && [ -x "$build_dir/tests/kill_trials/save_overlay" ]; then
  rm -f "$CMAKE_LOG"
  touch "$CMAKE_LOG"
  output=$(cd "$work" && LUMIVO_BUILD=$build_dir TMPDIR=$work "$source_dir/scripts/kill-trials" 1 1 1 0 2>&1) ||
    fail "status $?: $(tail -n 20 <<<"$output")"
  [[ $output == *"all checks passed"* ]] || fail "no end of the trials: $(tail -n 20 <<<"$output")"
  [ "$(paste -sd ';' "$CMAKE_LOG")" = "--build $build_dir" ] ||
    fail "cmake was called as '$(paste -sd ';' "$CMAKE_LOG")' instead of building $build_dir"
else
  fail "the build folder has no lumivo-dev or save_overlay"
fi

if ((failures)); then
  echo "$failures failed checks" >&2
  exit 1
fi
echo "all checks passed"
