#!/usr/bin/env bash
# Builds everything and runs every test: once in the Release build that the
# package and the benchmarks use, followed by the browser tests in headless
# Chromium against it, both beside the compiles of a Debug build under
# AddressSanitizer and UndefinedBehaviorSanitizer, whose tests run next; then
# every fuzz target over its committed seeds and briefly beyond them, so a
# finding fails the run; last the Debian package from that build, installed on
# this machine and removed again (as root), and the same package on a real
# systemd booted in a container. Each stage prints its time, and the run ends
# with all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=build/stages
mkdir -p "$logs"
rm -f "$logs"/*
started=$SECONDS

# record NAME SECONDS STATUS: one stage's time, now and in the summary.
record() {
  local line="$1: $2 s"
  if (($3 != 0)); then
    line+=" (failed, status $3)"
  fi
  echo "stage $line"
  echo "$line" >>"$logs/summary"
}

# stage NAME COMMAND...: runs one stage in the foreground.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "stage $name: started"
  "$@" || status=$?
  record "$name" $((SECONDS - start)) "$status"
  return "$status"
}

# background NAME COMMAND...: runs one stage beside the next ones: tests mostly
# wait on timers, sockets and the browser (the Release tests took 18 s of CPU in
# 72 s), so a compile beside them keeps both cores busy. Its output is kept and
# shown whole by finish NAME, so each runner's closing line stays its own.
declare -A running=()
background() {
  local name=$1
  shift
  echo "stage $name: started beside the next stages"
  (
    start=$SECONDS
    status=0
    "$@" >"$logs/$name.log" 2>&1 || status=$?
    echo $((SECONDS - start)) >"$logs/$name.time"
    exit "$status"
  ) &
  running[$name]=$!
}

finish() {
  local name=$1 status=0
  wait "${running[$name]}" || status=$?
  unset "running[$name]"
  cat "$logs/$name.log"
  record "$name" "$(cat "$logs/$name.time")" "$status"
  return "$status"
}

# At the end, also after a failure: the background stages' output, then every
# stage's time.
summary() {
  local status=$? name
  for name in "${!running[@]}"; do
    finish "$name" || true
  done
  echo "stage times:"
  sed 's/^/  /' "$logs/summary" 2>/dev/null || true
  echo "  total: $((SECONDS - started)) s"
  exit "$status"
}
trap summary EXIT

# ctest_in DIR: every test of one build tree, as many at a time as the machine has cores.
ctest_in() {
  (cd "$1" && ctest --output-on-failure --parallel "$jobs")
}

stage setup scripts/setup.sh

# The tests of the Release build, then the browser tests (the real talvero
# --monitor with the field tools; screenshots land in build/release/browser/).
release_checks() {
  local status=0
  stage release-tests ctest_in build/release || status=1
  stage browser env TALVERO_BIN=build/release TALVERO_SCREENSHOTS=build/release/browser \
    node --test tests/browser/ || status=1
  return "$status"
}

# One Release tree serves the tests, the benchmarks and the package.
stage release-build scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release \
  -DTALVERO_TESTS=ON -DTALVERO_BENCH=ON
background release-checks release_checks

stage sanitizer-build scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug \
  -DTALVERO_SANITIZE=ON -DTALVERO_BENCH=OFF
finish release-checks
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage sanitizer-tests ctest_in build/asan

stage fuzz scripts/fuzz.sh 10

stage package tests/package/package_test.sh

# The package the package test built, on a real systemd.
version=$(sed -n 's/^project(talvero VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage real-systemd env TALVERO_SCREENSHOTS=build/release/browser \
  tests/systemd/real_systemd_test.sh "build/package/talvero_${version}_$(dpkg --print-architecture).deb"
