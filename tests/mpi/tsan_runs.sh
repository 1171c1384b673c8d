#!/usr/bin/env bash
# torvane-cli-mpi built with ThreadSanitizer: estimation (with -optimize and -llstep),
# continuation and inference over 2 and 3 processes (each sampling its share in slices, between
# merges), each sharing its sweeps between threads, for every sampler, on a part of the sample
# corpus. One process is torvane-cli's run, which the threaded tests already run under
# ThreadSanitizer. A race report fails its run with status 66.
# Usage: tsan_runs.sh TORVANE_CLI_MPI [THREADS...]   (threads per process; default 2)
set -euo pipefail

mpi_cli=$1
shift
thread_counts=("${@:-2}")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

launch=(mpirun --oversubscribe)
[[ $(id -u) -eq 0 ]] && launch+=(--allow-run-as-root)
# As in mpi_run_test.sh: loopback only, shared memory without cross-process reads, and waiting
# processes that yield their core.
export OMPI_MCA_btl=self,vader,tcp OMPI_MCA_btl_tcp_if_include=lo OMPI_MCA_oob_tcp_if_include=lo
export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_mpi_yield_when_idle=1
export TSAN_OPTIONS="halt_on_error=1:exitcode=66${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# The first 300 chapters, and the held-out ones.
{
  echo 300
  sed -n '2,301p' "$root/examples/kjv.dat"
} > "$work/train.dat"
cp "$root/examples/kjv-new.dat" "$work/new.dat"

failed=0
run() {
  local name=$1
  shift
  if ! "${launch[@]}" "$@" > "$work/out" 2> "$work/err"; then
    echo "FAIL: $name" >&2
    cat "$work/err" >&2
    failed=1
  fi
}

for sampler in mh sparse dense; do
  for np in 2 3; do
    for threads in "${thread_counts[@]}"; do
      dir="$work/$sampler-$np-$threads/"
      mkdir -p "$dir"
      cp "$work/train.dat" "$work/new.dat" "$dir"
      each=(-sampler "$sampler" -nthreads "$threads" -twords 3)
      name="$sampler -np $np -nthreads $threads"
      run "-est $name" -np "$np" "$mpi_cli" -est -dir "$dir" -dfile train.dat -ntopics 20 \
        -niters 4 -savestep 2 -llstep 2 -optimize 2 -burnin 1 -seed 3 "${each[@]}"
      run "-estc $name" -np "$np" "$mpi_cli" -estc -dir "$dir" -model model-final -niters 2 \
        -savestep 0 -llstep 2 -seed 4 "${each[@]}"
      run "-inf $name" -np "$np" "$mpi_cli" -inf -dir "$dir" -model model-final -dfile new.dat \
        -niters 4 -llstep 2 -seed 5 "${each[@]}"
    done
  done
done
((failed == 0)) || exit 1
echo "torvane-cli-mpi under ThreadSanitizer: no race"
