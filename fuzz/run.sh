#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each on a copy of its committed seed corpus.
#   fuzz/run.sh [seconds per target, default 30] [target ...]
# New inputs go to build/fuzz-work/<target>/; findings are written there as crash-* files.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=build/fuzz
# Warnings are the gcc build's gate; clang's own must not stop the fuzzing.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTORVANE_FUZZ=ON \
  -DTORVANE_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
if ! ninja -C "$build" > "$build/build.log" 2>&1; then
  cat "$build/build.log"
  echo "fuzz targets did not build" >&2
  exit 1
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cc; do targets+=("$(basename "$source" .cc)"); done
fi
status=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  if [ ! -x "$build/fuzz/$target" ]; then
    echo "== $target: not built (torvane-prep's targets need ICU); skipped"
    continue
  fi
  work=build/fuzz-work/$target
  mkdir -p "$work/corpus"
  cp -n fuzz/corpus/"$name"/* "$work/corpus/" 2>/dev/null || true
  echo "== $target: ${seconds}s"
  if ! (cd "$work" && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
      "$OLDPWD/$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 corpus 2>&1 | tail -n 12); then
    status=1
  fi
  if ls "$work"/crash-* "$work"/leak-* "$work"/oom-* "$work"/timeout-* > /dev/null 2>&1; then
    echo "findings in $work"
    status=1
  fi
done
exit $status
