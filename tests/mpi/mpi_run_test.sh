#!/usr/bin/env bash
# torvane-cli-mpi under mpirun against torvane-cli on one small generated corpus.
# Usage: mpi_run_test.sh CASE TORVANE_CLI_MPI TORVANE_CLI TORVANE_GENCORPUS
#   files        -np 1 writes exactly torvane-cli's files; -np 2 and 4 the same word map and
#                parameter file, complete theta, phi and assignments
#   determinism  the same seed, P and threads give identical files (dense and sparse)
#   likelihood   the log-likelihood of -np 2 and 4 lies within 2% of one process's
#   merge-routes merges sent as (word, topic, change) triples and as the dense table give the
#                same files
#   optimize     -optimize over -np 1 writes exactly torvane-cli's files; over -np 2 one priors
#                line per update and NAME.alpha with every model; -estc of such a model over
#                -np 3 goes on under its priors
#   continuation -estc over -np 1 writes exactly torvane-cli's files; over -np 3 the same
#                parameter files and whole model files
#   bad-input    a short data file, an empty document and a missing file fail with 1, once
#   killed-rank  killing one rank (SIGKILL, SIGTERM) ends the run with 137 or 1 and a line from
#                process 0; every model saved before is whole and loads
#   inference    -inf over -np 1 writes exactly torvane-cli's files and lines; under a one-topic
#                model (where the result depends on no draw) -np 3 writes torvane-cli's files,
#                with -withrawdata too; -np 3 is repeatable per seed and writes whole files,
#                and the per-topic prior file of a model that learned one
#   inference-bad  a bad -inf (its own model, no model, no word map, no data, a short file)
#                prints torvane-cli's lines once and fails with 1
#   rank-failure a fault only some ranks meet ends the job with one line and 1
#   data-checks  the reader of a share: a byte order mark, an empty line, lines past the count
#                (2 ranks) and a file of fewer bytes than ranks (4) give torvane-cli's lines,
#                warnings and word map
set -euo pipefail

case_name=$1
mpi_cli=$2
cli=$3
gencorpus=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

launch=(mpirun --oversubscribe)
[[ $(id -u) -eq 0 ]] && launch+=(--allow-run-as-root)
# Keep the job on this machine's loopback, whatever networks it has; shared memory without
# cross-process reads, which containers often forbid.
export OMPI_MCA_btl=self,vader,tcp OMPI_MCA_btl_tcp_if_include=lo OMPI_MCA_oob_tcp_if_include=lo
export OMPI_MCA_btl_vader_single_copy_mechanism=none
# Waiting processes yield their core: on a machine busy with other work, spinning ranks would
# take it from the ones they wait for.
export OMPI_MCA_mpi_yield_when_idle=1

# Under AddressSanitizer: Open MPI's own allocations live until exit, so only theirs are
# suppressed; the slow unwinder follows a stack through Open MPI's libraries to name them.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/open_mpi_leaks.supp:fast_unwind_on_malloc=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$gencorpus" --out "$work/corpus.dat" --docs 200 --tokens 20000 --vocab 1500 --topics 8 \
  --seed 3 > /dev/null
docs=200
common=(-est -dfile corpus.dat -ntopics 8 -twords 5)
estimate=("${common[@]}" -niters 30 -savestep 15 -seed 11)

# A model folder holding the corpus.
folder() {
  mkdir -p "$work/$1"
  cp "$work/corpus.dat" "$work/$1/"
  echo "$work/$1/"
}

run_mpi() {
  local np=$1
  shift
  "${launch[@]}" -np "$np" "$mpi_cli" "$@"
}

# Every file of the saved model `name` in `dir` is there, with a row per document (theta,
# assignments) or per topic (phi, top words), and the assignments list every token of its line.
check_model() {
  local dir=$1 name=$2
  for suffix in others phi tassign theta; do
    [[ -s "$dir/$name.$suffix" ]] || fail "$dir/$name.$suffix missing or empty"
  done
  [[ $(wc -l < "$dir/$name.theta") -eq $docs ]] || fail "$name.theta has not $docs rows"
  [[ $(wc -l < "$dir/$name.tassign") -eq $docs ]] || fail "$name.tassign has not $docs rows"
  [[ $(wc -l < "$dir/$name.phi") -eq 8 ]] || fail "$name.phi has not 8 rows"
  local tokens
  tokens=$(tail -n +2 "$dir/corpus.dat" | wc -w)
  [[ $(wc -w < "$dir/$name.tassign") -eq $tokens ]] || fail "$name.tassign has not $tokens tokens"
  grep -q "^ndocs=$docs$" "$dir/$name.others" || fail "$name.others: ndocs"
}

case "$case_name" in
  files)
    one=$(folder one)
    "$cli" "${estimate[@]}" -dir "$one" > /dev/null
    p1=$(folder p1)
    run_mpi 1 "${estimate[@]}" -dir "$p1" > /dev/null
    diff -r "$one" "$p1" || fail "-np 1 differs from torvane-cli"
    for np in 2 4; do
      dir=$(folder "p$np")
      run_mpi "$np" "${estimate[@]}" -dir "$dir" > "$work/out$np"
      cmp "$one/wordmap.txt" "$dir/wordmap.txt" || fail "-np $np word map differs"
      for name in model-00015 model-00030 model-final; do
        check_model "$dir" "$name"
        cmp "$one/$name.others" "$dir/$name.others" || fail "-np $np $name.others differs"
      done
      [[ $(grep -c '^Iteration ' "$work/out$np") -eq 30 ]] || fail "-np $np: not one line per iteration"
    done
    ;;
  determinism)
    for sampler in "-sampler dense" "-sampler sparse -nthreads 2"; do
      a=$(folder a)
      b=$(folder b)
      run_mpi 4 "${estimate[@]}" $sampler -dir "$a" > /dev/null
      run_mpi 4 "${estimate[@]}" $sampler -dir "$b" > /dev/null
      diff -r "$a" "$b" || fail "two -np 4 runs ($sampler) differ"
      rm -rf "$a" "$b"
    done
    c=$(folder c)
    run_mpi 4 "${common[@]}" -niters 30 -savestep 15 -seed 12 -dir "$c" > /dev/null
    d=$(folder d)
    run_mpi 4 "${estimate[@]}" -dir "$d" > /dev/null
    ! cmp -s "$c/model-final.tassign" "$d/model-final.tassign" || fail "another seed, same topics"
    ;;
  likelihood)
    value() { sed -n 's/^Log-likelihood per token at iteration 100: //p' "$1"; }
    # mh's word step draws from the tokens a process holds, which must stand for all the
    # counts: over the processes too its chain must reach one process's likelihood.
    for sampler in "" "-sampler mh"; do
      one=$(folder one)
      "$cli" "${common[@]}" -niters 100 -savestep 0 -llstep 100 -seed 11 $sampler -dir "$one" \
        > "$work/one.out"
      l1=$(value "$work/one.out")
      for np in 2 4; do
        dir=$(folder "p$np")
        run_mpi "$np" "${common[@]}" -niters 100 -savestep 0 -llstep 100 -seed 11 $sampler \
          -dir "$dir" > "$work/p$np.out"
        lp=$(value "$work/p$np.out")
        [[ -n "$l1" && -n "$lp" ]] || fail "no likelihood line"
        awk -v a="$l1" -v b="$lp" 'BEGIN { d = (a - b) / a; if (d < 0) d = -d; exit !(d < 0.02) }' ||
          fail "likelihood $lp over $np processes ($sampler), $l1 in one"
        echo "likelihood $sampler: one $l1, -np $np $lp"
      done
    done
    ;;
  merge-routes)
    for sampler in "-sampler dense" "-sampler sparse -nthreads 2"; do
      for route in dense sparse; do
        dir=$(folder "$route")
        TORVANE_MPI_MERGE=$route run_mpi 3 "${estimate[@]}" $sampler -dir "$dir" > /dev/null
      done
      diff -r "$work/dense" "$work/sparse" || fail "the two merge routes differ ($sampler)"
      rm -rf "$work/dense" "$work/sparse"
    done
    ;;
  optimize)
    learn=("${estimate[@]}" -optimize 5 -burnin 10)
    one=$(folder one)
    "$cli" "${learn[@]}" -dir "$one" > "$work/one.out"
    p1=$(folder p1)
    run_mpi 1 "${learn[@]}" -dir "$p1" > "$work/p1.out"
    diff -r "$one" "$p1" || fail "-optimize over -np 1 differs from torvane-cli"
    cmp "$work/one.out" "$work/p1.out" || fail "-optimize over -np 1 prints other lines"
    p2=$(folder p2)
    run_mpi 2 "${learn[@]}" -dir "$p2" > "$work/p2.out"
    [[ $(grep -c '^Priors at iteration ' "$work/p2.out") -eq 4 ]] ||
      fail "-np 2: not one priors line for each of the 4 updates"
    grep -q '^Priors at iteration 30: sum of alpha [0-9.]*, beta [0-9.]*$' "$work/p2.out" ||
      fail "-np 2: no priors line at iteration 30"
    for name in model-00015 model-00030 model-final; do
      check_model "$p2" "$name"
      [[ $(grep -c . "$p2/$name.alpha") -eq 8 ]] || fail "-np 2: $name.alpha has not 8 values"
    done
    # The learned values differ between topics, so the continuation runs under eight priors.
    [[ $(sort -u "$p2/model-final.alpha" | wc -l) -gt 1 ]] || fail "-np 2: alpha is symmetric"
    run_mpi 3 -estc -model model-final -niters 10 -savestep 5 -twords 5 -seed 4 -dir "$p2" \
      > "$work/p3.out" || fail "-estc over -np 3 of a model with NAME.alpha failed"
    for name in model-00035 model-00040; do
      check_model "$p2" "$name"
      cmp "$p2/model-final.alpha" "$p2/$name.alpha" || fail "-estc did not keep the priors"
    done
    ;;
  continuation)
    go_on=(-estc -model model-final -niters 20 -savestep 10 -twords 5 -seed 4)
    for name in one p1 p3; do
      dir=$(folder "$name")
      "$cli" "${estimate[@]}" -dir "$dir" > /dev/null
    done
    "$cli" "${go_on[@]}" -dir "$work/one/" > /dev/null
    run_mpi 1 "${go_on[@]}" -dir "$work/p1/" > /dev/null
    diff -r "$work/one" "$work/p1" || fail "-estc over -np 1 differs from torvane-cli"
    run_mpi 3 "${go_on[@]}" -dir "$work/p3/" > /dev/null
    for name in model-00040 model-00050 model-final; do
      check_model "$work/p3" "$name"
      cmp "$work/one/$name.others" "$work/p3/$name.others" || fail "-np 3 $name.others differs"
    done
    # Refused before the first sweep, with torvane-cli's line: a final save that cannot be
    # written (a folder in the way), and iterations past the largest iteration number.
    mkdir "$work/one/model-final.theta.d" "$work/p3/model-final.theta.d"
    for name in one p3; do
      rm "$work/$name/model-final.theta"
      mv "$work/$name/model-final.theta.d" "$work/$name/model-final.theta"
    done
    for refused in "-model model-00030 -niters 5" "-model model-final -niters 2147483647"; do
      one=0 many=0
      "$cli" -estc $refused -savestep 0 -dir "$work/one/" > "$work/one.out" 2> /dev/null || one=$?
      run_mpi 3 -estc $refused -savestep 0 -dir "$work/p3/" > "$work/p3.out" 2> /dev/null || many=$?
      [[ $one -eq 1 && $many -eq 1 ]] || fail "-estc $refused: status $one, $many over -np 3"
      diff <(sed "s|$work/one/||" "$work/one.out") <(sed "s|$work/p3/||" "$work/p3.out") ||
        fail "-estc $refused: other lines over -np 3"
    done
    ;;
  bad-input)
    dir=$(folder bad)
    printf '5\na b\nc\n' > "$dir/short.dat"
    printf '3\na b\n\nc\n' > "$dir/empty.dat"
    expect_failure() {
      local file=$1 message=$2 status=0
      shift 2
      run_mpi 4 -est -dir "$dir" -dfile "$file" -ntopics 2 -niters 2 "$@" > "$work/bad.out" \
        2> "$work/bad.err" || status=$?
      [[ $status -eq 1 ]] || fail "$file: status $status"
      [[ $(grep -cF "$message" "$work/bad.out") -eq 1 ]] || fail "$file: no single '$message'"
      # Every process saw the fault: none was lost, whichever exited first.
      ! grep -q 'torvane-cli-mpi: stopped' "$work/bad.err" || fail "$file: a process reported lost"
      [[ $# -gt 0 ]] || grep -qx 'Fail to read training data!' "$work/bad.out" ||
        fail "$file: no failure line"
    }
    expect_failure corpus.dat 'Invalid sampler "foo"' -sampler foo
    expect_failure short.dat "ends after 2 of 5 documents!"
    expect_failure empty.dat "line 3 holds no word!"
    expect_failure missing.dat "Cannot open file ${dir}missing.dat to read!"
    [[ ! -e "$dir/model-final.others" ]] || fail "a model was saved"
    ;;
  killed-rank)
    # SIGKILL (what the kernel sends when memory runs out) leaves the killed process no word:
    # mpirun reports 137. SIGTERM ends that process with 1, which mpirun reports. Either way
    # process 0 says the run stopped, and every model saved before loads.
    for signal in KILL TERM; do
      dir=$(folder "killed-$signal")
      status=0
      run_mpi 2 -est -dfile corpus.dat -ntopics 8 -niters 100000000 -savestep 3 -dir "$dir" \
        > "$work/killed.out" 2> "$work/killed.err" &
      job=$!
      for _ in $(seq 600); do
        [[ -e "$dir/model-00030.others" ]] && break
        sleep 0.1
      done
      [[ -e "$dir/model-00030.others" ]] || fail "no tenth save"
      # Rank 1 of this job: its environment names its rank, its command line this folder.
      victim=
      for pid in $(pgrep -f -- "-dir $dir"); do
        if tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -qx 'OMPI_COMM_WORLD_RANK=1'; then
          victim=$pid
        fi
      done
      [[ -n "$victim" ]] || fail "rank 1 not found"
      kill "-$signal" "$victim"
      wait "$job" || status=$?
      expected=137
      [[ $signal == TERM ]] && expected=1
      [[ $status -eq $expected ]] || fail "SIG$signal: status $status, not $expected"
      if [[ $signal == KILL ]]; then
        grep -q 'exited on signal 9' "$work/killed.err" || fail "no message names the killed rank"
      fi
      grep -q '^torvane-cli-mpi: stopped: a process of the job ended' "$work/killed.err" ||
        fail "SIG$signal: no line from process 0"
      [[ ! -e "$dir/model-final.others" ]] || fail "a final model was saved"
      for others in "$dir"/model-*.others; do check_model "$dir" "$(basename "$others" .others)"; done
      last=$(ls "$dir" | sed -n 's/^\(model-[0-9]*\)\.others$/\1/p' | sort | tail -n 1)
      "$cli" -estc -dir "$dir" -model "$last" -niters 1 -savestep 0 > /dev/null ||
        fail "SIG$signal: $last does not load"
    done
    ;;
  inference)
    trained=$(folder trained)
    "$cli" "${estimate[@]}" -dir "$trained" > /dev/null
    "$gencorpus" --out "$work/new.dat" --docs 60 --tokens 6000 --vocab 1800 --topics 8 --seed 5 \
      > /dev/null
    infer=(-inf -model model-final -dfile new.dat -niters 12 -twords 4 -seed 9 -llstep 5)
    # A copy of the trained folder with the new data, named $1.
    copy() {
      rm -rf "${work:?}/$1"
      cp -r "$2" "$work/$1"
      cp "$work/new.dat" "$work/$1/"
      echo "$work/$1/"
    }
    for sampler in "-sampler mh" ""; do
      "$cli" "${infer[@]}" $sampler -dir "$(copy one "$trained")" > "$work/one.out"
      run_mpi 1 "${infer[@]}" $sampler -dir "$(copy p1 "$trained")" > "$work/p1.out"
      diff -r "$work/one" "$work/p1" || fail "-inf $sampler over -np 1 differs from torvane-cli"
      diff "$work/one.out" "$work/p1.out" || fail "-inf $sampler over -np 1 prints other lines"
      for name in a b; do
        run_mpi 3 "${infer[@]}" $sampler -dir "$(copy "$name" "$trained")" > "$work/$name.out"
      done
      diff -r "$work/a" "$work/b" || fail "two -inf $sampler runs over -np 3 differ"
    done
    [[ $(wc -l < "$work/a/new.dat.theta") -eq 60 ]] || fail "new.dat.theta has not 60 rows"
    [[ $(wc -l < "$work/a/new.dat.phi") -eq 8 ]] || fail "new.dat.phi has not 8 rows"
    cmp "$work/one/new.dat.others" "$work/a/new.dat.others" || fail "-np 3 new.dat.others differs"
    # The words of every document, in order, are one process's.
    diff <(sed 's/:[0-9]*//g' "$work/one/new.dat.tassign") <(sed 's/:[0-9]*//g' "$work/a/new.dat.tassign") ||
      fail "-np 3 assigns other words"
    [[ $(grep -c '^Held-out log-likelihood per token at iteration ' "$work/a.out") -eq 3 ]] ||
      fail "-np 3: not three held-out lines"
    # Under one topic nothing is drawn: the local word ids, the gathered documents and phi
    # must be exactly one process's.
    single=$(folder single)
    "$cli" -est -dfile corpus.dat -ntopics 1 -niters 2 -savestep 0 -seed 1 -dir "$single" > /dev/null
    for raw in "" -withrawdata; do
      "$cli" "${infer[@]}" $raw -dir "$(copy single1 "$single")" > /dev/null
      run_mpi 3 "${infer[@]}" $raw -dir "$(copy single3 "$single")" > /dev/null
      diff -r "$work/single1" "$work/single3" || fail "-inf $raw under one topic: -np 3 differs"
    done
    # A model with one learned prior per topic: its result gets the same FILE.alpha.
    learned=$(folder learned)
    "$cli" "${common[@]}" -niters 20 -savestep 0 -seed 1 -optimize 10 -burnin 10 -dir "$learned" \
      > /dev/null
    "$cli" "${infer[@]}" -dir "$(copy learned1 "$learned")" > /dev/null
    run_mpi 3 "${infer[@]}" -dir "$(copy learned3 "$learned")" > /dev/null
    cmp "$work/learned1/new.dat.alpha" "$work/learned3/new.dat.alpha" ||
      fail "-np 3: another new.dat.alpha"
    ;;
  inference-bad)
    trained=$(folder trained)
    "$cli" -est -dfile corpus.dat -ntopics 4 -niters 2 -savestep 0 -seed 1 -dir "$trained" > /dev/null
    printf '4\na b\nc\n' > "$trained/short.dat"
    mkdir -p "$work/nomap"
    cp "$trained"/model-final.* "$trained/short.dat" "$work/nomap/"
    # torvane-cli's lines, printed once by the job, and status 1.
    expect_same_failure() {
      local what=$1 one=0 many=0
      shift
      "$cli" "$@" > "$work/one.out" 2> /dev/null || one=$?
      run_mpi 3 "$@" > "$work/many.out" 2> /dev/null || many=$?
      [[ $one -eq 1 && $many -eq 1 ]] || fail "$what: status $one, $many over -np 3"
      [[ -s "$work/one.out" ]] || fail "$what: torvane-cli printed nothing"
      diff "$work/one.out" "$work/many.out" || fail "$what: other lines over -np 3"
    }
    expect_same_failure "its own model" -inf -dir "$trained" -model model-final -dfile model-final
    expect_same_failure "no model" -inf -dir "$trained" -model model-00007 -dfile short.dat
    expect_same_failure "no word map" -inf -dir "$work/nomap/" -model model-final -dfile short.dat
    expect_same_failure "no data" -inf -dir "$trained" -model model-final -dfile missing.dat
    expect_same_failure "short data" -inf -dir "$trained" -model model-final -dfile short.dat
    [[ ! -e "$trained/short.dat.others" ]] || fail "a result was saved"
    # New data without one known word: nothing to sample or merge, and torvane-cli's files.
    printf '2\nzzq yyq\nxxq\n' > "$trained/unknown.dat"
    "$cli" -inf -dir "$trained" -model model-final -dfile unknown.dat -seed 1 > "$work/one.out"
    mkdir "$work/unknown1"
    mv "$trained"/unknown.dat.* "$work/unknown1/"
    run_mpi 3 -inf -dir "$trained" -model model-final -dfile unknown.dat -seed 1 > "$work/many.out" ||
      fail "no known word: -np 3 failed"
    diff "$work/one.out" "$work/many.out" || fail "no known word: other lines over -np 3"
    for file in "$work"/unknown1/*; do
      cmp "$file" "$trained/$(basename "$file")" || fail "no known word: $(basename "$file") differs"
    done
    ;;
  data-checks)
    dir=$(folder checks)
    printf '\xef\xbb\xbf3\na b\nb c\nc d a\n' > "$dir/bom.dat"
    printf '3\na b\n\nc\n' > "$dir/empty.dat"
    printf '4\na b\n\nc\n' > "$dir/empty-short.dat"
    printf '2\na b\nc\nd e\n\nf\n' > "$dir/extra.dat"
    printf '1\na' > "$dir/tiny.dat"
    # Two ranks for every file; four for the file of three bytes, whose first line only rank 1
    # reads.
    for case in bom.dat:2 empty.dat:2 empty-short.dat:2 extra.dat:2 tiny.dat:4; do
      file=${case%:*}
      for np in ${case#*:}; do
        one=0 many=0
        rm -f "$dir/wordmap.txt"
        "$cli" -est -dir "$dir" -dfile "$file" -ntopics 2 -niters 1 -savestep 0 -seed 1 \
          > "$work/one.out" 2> "$work/one.err" || one=$?
        [[ -e "$dir/wordmap.txt" ]] && mv "$dir/wordmap.txt" "$work/one.map"
        run_mpi "$np" -est -dir "$dir" -dfile "$file" -ntopics 2 -niters 1 -savestep 0 -seed 1 \
          > "$work/many.out" 2> "$work/many.err" || many=$?
        [[ $one -eq $many ]] || fail "$file over $np: status $many, torvane-cli $one"
        diff "$work/one.out" "$work/many.out" || fail "$file over $np: other lines"
        diff <(sed -n 's/^torvane-cli: warning: //p' "$work/one.err") \
          <(sed -n 's/^torvane-cli-mpi: warning: //p' "$work/many.err") ||
          fail "$file over $np: other warnings"
        if [[ $one -eq 0 ]]; then
          cmp "$work/one.map" "$dir/wordmap.txt" || fail "$file over $np: other word map"
        fi
      done
    done
    ;;
  rank-failure)
    # Rank 0 holds 20,000 short documents, rank 1 five long ones: at 50,000 topics only rank 0's
    # document table outgrows the address space. The job must end with one line and 1, not
    # wait for rank 0 in the next collective step.
    if [[ -n ${ASAN_OPTIONS:-} ]]; then
      echo "ok: $case_name (skipped: an address-space limit stops AddressSanitizer)"
      exit 0
    fi
    dir=$(folder uneven)
    awk 'BEGIN { print 20005; for (d = 0; d < 20005; ++d) { n = d < 20000 ? 5 : 20000; line = "";
      for (i = 0; i < n; ++i) line = line " w" (d * 7 + i) % 50; print line } }' > "$dir/uneven.dat"
    status=0
    (ulimit -v 3000000 && timeout 120 "${launch[@]}" -np 2 "$mpi_cli" -est -dir "$dir" \
      -dfile uneven.dat -ntopics 50000 -niters 1 -seed 1 > "$work/uneven.out" 2> /dev/null) ||
      status=$?
    [[ $status -eq 1 ]] || fail "tables too large for rank 0: status $status"
    [[ $(grep -c '^Not enough memory for the count tables' "$work/uneven.out") -eq 1 ]] ||
      fail "tables too large for rank 0: not one memory line"
    # The same for the new documents' tables of an inference.
    (echo 1 && seq -f 'w%g' 0 49 | tr '\n' ' ' && echo) > "$dir/train.dat"
    "$cli" -est -dir "$dir" -dfile train.dat -ntopics 50000 -niters 1 -savestep 0 -seed 1 > /dev/null
    status=0
    (ulimit -v 3000000 && timeout 120 "${launch[@]}" -np 2 "$mpi_cli" -inf -dir "$dir" \
      -model model-final -dfile uneven.dat -niters 1 -seed 1 > "$work/uneven.out" 2> /dev/null) ||
      status=$?
    [[ $status -eq 1 ]] || fail "-inf tables too large for rank 0: status $status"
    [[ $(grep -c '^Not enough memory for the count tables' "$work/uneven.out") -eq 1 ]] ||
      fail "-inf tables too large for rank 0: not one memory line"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
