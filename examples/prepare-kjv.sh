#!/usr/bin/env bash
# Prepares the bundled sample corpus from the King James Bible (public domain) as Debian's
# bible-kjv package ships it: one chapter per document, words lower-cased, everything but
# letters dropped (a possessive "'s" goes with its apostrophe), one-letter words and the stop
# words of stopwords.txt removed.
#
# Every 60th chapter, starting with the 31st, is held out of the training file and goes to the
# file of new documents instead, so that inference sees text the model was not trained on.
#
# Writes, beside this script:
#   kjv.dat       training data: the number of documents, then one chapter a line
#   kjv-new.dat   the held-out chapters, same format
#   kjv-new.refs  one line per held-out chapter: its book and chapter, as "Psa 23"
#
# Usage: examples/prepare-kjv.sh   (needs the `bible` command: apt-get install bible-kjv)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if ! command -v bible >/dev/null 2>&1; then
  echo "prepare-kjv.sh: the bible command is missing; install Debian's bible-kjv package" >&2
  echo "  (apt-get install bible-kjv)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# -f turns pretty-printing off: one verse a line, led by its reference ("1Sm3:10 ...").
bible -f Gen1:1-Rev22:21 </dev/null >"$work/verses.txt"

LC_ALL=C awk -v stopfile="$here/stopwords.txt" -v every=60 -v offset=30 \
  -v train="$work/kjv.dat" -v held="$work/kjv-new.dat" -v refs="$work/kjv-new.refs" '
BEGIN {
  while ((getline line < stopfile) > 0) {
    if (line ~ /^#/ || line == "") continue
    stop[line] = 1
  }
  close(stopfile)
  chapter = -1
}

# Appends the content words of one verse to the current chapter.
function add_words(text,    n, i, w, parts) {
  text = tolower(text)
  gsub(/\047s([^a-z]|$)/, " ", text)
  gsub(/[^a-z]+/, " ", text)
  n = split(text, parts, " ")
  for (i = 1; i <= n; i++) {
    w = parts[i]
    if (length(w) < 2 || (w in stop)) continue
    doc = (doc == "" ? w : doc " " w)
  }
}

function flush() {
  if (chapter < 0) return
  if (doc == "") {
    printf "prepare-kjv.sh: chapter %s has no content word; left out\n", key > "/dev/stderr"
    return
  }
  if (chapter % every == offset) {
    held_docs[++nheld] = doc
    held_refs[nheld] = key
  } else {
    train_docs[++ntrain] = doc
  }
}

{
  ref = $1
  if (!match(ref, /^[0-9]?[A-Za-z]+/)) {
    printf "prepare-kjv.sh: unexpected line %d: %s\n", NR, $0 > "/dev/stderr"
    exit 1
  }
  book = substr(ref, 1, RLENGTH)
  split(substr(ref, RLENGTH + 1), cv, ":")
  this_key = book " " cv[1]
  if (this_key != key) {
    flush()
    chapter++
    key = this_key
    doc = ""
  }
  add_words(substr($0, length($1) + 2))
}

END {
  flush()
  print ntrain > train
  for (i = 1; i <= ntrain; i++) print train_docs[i] > train
  print nheld > held
  for (i = 1; i <= nheld; i++) {
    print held_docs[i] > held
    print held_refs[i] > refs
  }
  printf "%d chapters read: %d for training, %d held out\n", chapter + 1, ntrain, nheld
}' "$work/verses.txt"

mv "$work/kjv.dat" "$work/kjv-new.dat" "$work/kjv-new.refs" "$here/"
wc -c "$here/kjv.dat" "$here/kjv-new.dat"
