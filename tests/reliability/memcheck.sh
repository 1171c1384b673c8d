#!/usr/bin/env bash
# Runs a whole estimate, continue and infer on the bundled corpus under valgrind memcheck and
# fails on any memory error or leak.
#   tests/reliability/memcheck.sh CLI [ITERATIONS]
# CLI is a built torvane-cli (a Debug build gives the clearest reports; not a sanitizer build).
set -euo pipefail

cli=${1:?usage: memcheck.sh CLI [ITERATIONS]}
iterations=${2:-2}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-memcheck-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$root/examples/kjv.dat" "$root/examples/kjv-new.dat" "$work/"

# Definite, indirect and possible leaks count as errors; memory still reachable at exit does not
# (the standard library keeps some), but none is expected.
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-origins=yes --quiet)

run() {
  echo "== $*"
  local start=$SECONDS
  if ! "${memcheck[@]}" "$cli" "$@" > "$work/output.txt"; then
    tail -n 5 "$work/output.txt"
    echo "memcheck: '$*' failed (exit status 99 means valgrind found errors or leaks)" >&2
    exit 1
  fi
  echo "   clean in $((SECONDS - start)) s; last line: $(tail -n 1 "$work/output.txt")"
}

run -est -dir "$work" -dfile kjv.dat -ntopics 10 -niters "$iterations" -savestep 1 -twords 5 \
  -seed 1
run -estc -dir "$work" -model model-final -niters "$iterations" -savestep 1 -twords 5 -seed 2
run -inf -dir "$work" -model model-final -dfile kjv-new.dat -niters "$iterations" -twords 5 \
  -seed 3
run -inf -dir "$work" -model model-final -dfile kjv-new.dat -niters 1 -withrawdata
echo "memcheck: no errors, no leaks"
