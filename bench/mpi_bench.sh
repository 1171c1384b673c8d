#!/usr/bin/env bash
# torvane-cli-mpi on one machine: P processes of T threads (P T = 15 by default) on a generated
# corpus, printing tokens per second over the sweeps, the merge seconds, each process's peak
# memory and the log-likelihood after the last sweep, for each seed of SEEDS. The environment's
# TORVANE_MPI_MERGE (dense or sparse) and TORVANE_MPI_SLICES reach the runs.
# Usage: [PROCESSES="1 3 5 15"] [SEEDS="1"] bench/mpi_bench.sh BUILD_DIR [SWEEPS] [TOPICS] [TOKENS]
set -euo pipefail
build=$1
sweeps=${2:-20}
topics=${3:-100}
tokens=${4:-2000000}
read -r -a processes <<< "${PROCESSES:-1 3 5 15}"
read -r -a seeds <<< "${SEEDS:-1}"
cores=15

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/torvane-gencorpus" --out "$work/corpus.dat" --docs $((tokens / 200)) \
  --tokens "$tokens" --vocab 20000 --topics "$topics" --seed 5 > /dev/null
launch=(mpirun --oversubscribe --bind-to none)
# A process waiting in a merge yields its core: on a machine shared with other work, spinning
# processes would take the cores of the ones they wait for.
export OMPI_MCA_mpi_yield_when_idle=1
[[ $(id -u) -eq 0 ]] && launch+=(--allow-run-as-root)

printf '%3s %3s %4s %12s %10s %10s %11s %10s %12s %s\n' P T seed tokens/s loop_s merge_s \
  merges/sparse cells/tok peak_MB/proc log-lik
for seed in "${seeds[@]}"; do
  for p in "${processes[@]}"; do
    t=$((cores / p))
    ((t >= 1)) || t=1
    dir="$work/p$p/"
    rm -rf "$dir" "$work/mem$p"*
    mkdir -p "$dir"
    cp "$work/corpus.dat" "$dir"
    TORVANE_MPI_TIMES=1 /usr/bin/time -f '%M' -o "$work/mem$p" -a \
      "${launch[@]}" -np "$p" sh -c "/usr/bin/time -f '%M' -a -o $work/mem$p.\$OMPI_COMM_WORLD_RANK \
      $build/mpi/torvane-cli-mpi -est -dir $dir -dfile corpus.dat -ntopics $topics \
      -niters $sweeps -savestep 0 -seed $seed -nthreads $t -llstep $sweeps" > "$work/out$p"
    loop=$(sed -n 's/^Seconds in the loop \([0-9.]*\),.*/\1/p' "$work/out$p")
    merge=$(sed -n 's/.*merging \([0-9.]*\).*/\1/p' "$work/out$p")
    merges=$(sed -n 's/.*(\([0-9]*\) merges, \([0-9]*\) sparse, .*/\1\/\2s/p' "$work/out$p")
    changed=$(sed -n 's/.* sparse, \([0-9]*\) cells changed)$/\1/p' "$work/out$p")
    ll=$(sed -n 's/^Log-likelihood per token at iteration [0-9]*: //p' "$work/out$p")
    peak=$(cat "$work/mem$p".* | sort -n | tail -1)
    awk -v p="$p" -v t="$t" -v seed="$seed" -v n="$tokens" -v s="$sweeps" -v loop="$loop" \
      -v merge="$merge" -v merges="${merges:--}" -v changed="${changed:-0}" -v peak="$peak" -v ll="$ll" \
      'BEGIN { printf "%3d %3d %4d %12.0f %10.2f %10.2f %11s %10.3f %12.0f %s\n", p, t, seed, n * s / loop, loop, merge, merges, changed / (n * s), peak / 1024, ll }'
  done
done
