#!/bin/bash
# The bash completion of a program offers every option its --help lists, and (where
# bash-completion is installed) completes a few lines as a user would type them.
# Usage: completion_test.sh SOURCE_DIR PROGRAM_PATH...
set -u
source_dir=$1
shift
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for program in "$@"; do
  name=${program##*/}
  script=$source_dir/completion/$name
  [[ -r $script ]] || { fail "$name has no completion script"; continue; }
  # Every option the help names: words that start with - at a line's start or after ", ".
  options=$("$program" --help | grep -oE '^  (-[-a-z]+)(, -[-a-z]+)?' | grep -oE -- '-[-a-z]+')
  [[ -n $options ]] || fail "$name --help names no option"
  for option in $options; do
    grep -qE -- "(^|[[:space:]\"])$option([[:space:]\"|)]|$)" "$script" ||
      fail "$name: the completion does not offer $option"
  done
done

bash_completion=/usr/share/bash-completion/bash_completion
if [[ ! -r $bash_completion ]]; then
  echo "bash-completion is not installed: the line checks are skipped"
  exit $((failures > 0))
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/models/sub"
touch "$work/models/model-final.others" "$work/models/model-00100.others" "$work/corpus.dat"

# Completes the words given (the last is the word under the cursor) with the program's function.
complete_line() {
  local function=$1
  shift
  bash -c '
    source "$1"
    source "$2"
    function=$3
    shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' _ "$bash_completion" "$script_of_line" "$function" "$@"
}

expect() {
  local want=$1 got=$2
  [[ $got == "$want" ]] || fail "completed to '$got', expected '$want'"
}

cd "$work" || exit 1
script_of_line=$source_dir/completion/torvane-prep
expect "--keep-case --keep-numbers " "$(complete_line _torvane_prep torvane-prep --ke)"
expect "en en,zh " "$(complete_line _torvane_prep torvane-prep --stopwords e)"
expect "corpus.dat " "$(complete_line _torvane_prep torvane-prep in --output co)"
script_of_line=$source_dir/completion/torvane-report
expect "model-00100 model-final " \
  "$(complete_line _torvane_report torvane-report models --model model)"
expect "--model " "$(complete_line _torvane_report torvane-report models --mo)"
expect "models " "$(complete_line _torvane_report torvane-report mo)"
exit $((failures > 0))
