#!/usr/bin/env python3
"""torvane-report as a user sees it: fits a small model with torvane-cli, writes its report, then

  files    reads every CSV back with the csv module and report.json against its documented keys;
  browser  opens index.html in headless Chromium and checks the rendered page: no script error and
           no console message, every topic row, the SVG elements of every chart, the documents'
           names, the tables' sorting and the heatmap's order; saves a screenshot (--screenshot).

The browser check exits 77 (a skip for ctest) only when no Chromium is found: on PATH as chromium
or chromium-browser, or named by the TORVANE_CHROMIUM environment variable.
"""
import argparse
import csv
import html.parser
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
TOPICS = 12
TOP = 10
DOCS = 240
LLSTEP = 5
ITERS = 30

# The keys of report.json, as the man page and docs/report.md list them.
JSON_KEYS = {"format", "version", "model", "sources", "topics", "documents", "likelihood"}
MODEL_KEYS = {"dir", "name", "topics", "documents", "words", "tokens", "iteration", "alpha",
              "alpha_sum", "alpha_from_file", "beta"}
SOURCE_KEYS = {"names", "data", "log", "coherence_documents"}
TOPIC_KEYS = {"topic", "tokens", "share", "alpha", "document_entropy", "effective_words",
              "exclusivity", "corpus_distance", "uniform_distance", "umass", "npmi", "words",
              "documents"}
DIAGNOSTICS = ["document_entropy", "effective_words", "exclusivity", "corpus_distance",
               "uniform_distance", "umass", "npmi"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def name_of(index):
    # Names that need escaping in every format the report writes.
    return 'chapter <%d> & "quoted", ok' % index if index % 3 == 0 else "chapter-%d.txt" % index


def make_report(args):
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(args.data, encoding="utf-8") as source:
        source.readline()
        lines = [source.readline() for _ in range(DOCS)]
    with open(os.path.join(work, "corpus.dat"), "w", encoding="utf-8") as out:
        out.write("%d\n" % DOCS)
        out.writelines(lines)
    with open(os.path.join(work, "corpus.names"), "w", encoding="utf-8") as out:
        for m in range(DOCS):
            out.write(name_of(m) + "\n")
    with open(os.path.join(work, "run.log"), "w") as log:
        subprocess.run([args.cli, "-est", "-dir", work, "-dfile", "corpus.dat", "-ntopics",
                        str(TOPICS), "-niters", str(ITERS), "-savestep", "0", "-seed", "7",
                        "-llstep", str(LLSTEP), "-sampler", "sparse", "-optimize", "10",
                        "-burnin", "10"], stdout=log, check=True)
    result = subprocess.run([args.report, work, "--data", os.path.join(work, "corpus.dat"),
                             "--log", os.path.join(work, "run.log"), "--top", str(TOP)],
                            capture_output=True, text=True)
    check(result.returncode == 0, "torvane-report failed: " + result.stderr)
    return os.path.join(work, "model-final-report")


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    check(rows, path + " is empty")
    width = len(rows[0])
    for number, row in enumerate(rows, 1):
        check(len(row) == width, "%s line %d has %d fields, the header %d" %
              (path, number, len(row), width))
    return rows[0], rows[1:]


def engine_rows(path):
    """The rows of a .theta or .phi file, without the comma that ends each."""
    with open(path) as f:
        return [line.rstrip("\n").rstrip(",").split(",") for line in f]


def assignments(work):
    docs = []
    with open(os.path.join(work, "model-final.tassign")) as f:
        for line in f:
            docs.append([int(entry.split(":")[1]) for entry in line.split()])
    return docs


def check_files(args):
    out = make_report(args)
    header, rows = read_csv(os.path.join(out, "topics.csv"))
    check(header[:11] == ["topic", "tokens", "share", "alpha"] + DIAGNOSTICS,
          "topics.csv header: %s" % header)
    check(len(header) == 11 + 2 * TOP, "topics.csv has %d columns" % len(header))
    check([int(r[0]) for r in rows] == list(range(TOPICS)), "topics.csv rows")
    tokens = sum(int(r[1]) for r in rows)
    check(abs(sum(float(r[2]) for r in rows) - 1) < 1e-4, "shares do not add up to 1")
    for r in rows:
        for value in r[2:11]:
            check(math.isfinite(float(value)), "topics.csv value " + value)

    header, rows = read_csv(os.path.join(out, "topic-words.csv"))
    check(header == ["topic", "rank", "word", "probability"], "topic-words.csv header")
    check(len(rows) == TOPICS * TOP, "topic-words.csv has %d rows" % len(rows))
    # The probabilities are the engine's own phi, the file the run saved, but for the last
    # digit: the parameter file keeps the learned beta to six decimals only.
    ids = {}
    with open(os.path.join(args.work, "wordmap.txt"), encoding="utf-8") as f:
        f.readline()
        for line in f:
            word, number = line.split()
            ids[word] = int(number)
    phi = engine_rows(os.path.join(args.work, "model-final.phi"))
    for topic, _, word, probability in rows:
        check(abs(float(probability) - float(phi[int(topic)][ids[word]])) <= 1.5e-6,
              "topic %s, %s: %s, the phi file %s" % (topic, word, probability,
                                                     phi[int(topic)][ids[word]]))

    header, rows = read_csv(os.path.join(out, "doc-topics.csv"))
    check(header[:3] == ["document", "name", "length"], "doc-topics.csv header")
    check([r[1] for r in rows] == [name_of(m) for m in range(DOCS)], "doc-topics.csv names")
    docs = assignments(args.work)
    check([int(r[2]) for r in rows] == [len(d) for d in docs], "doc-topics.csv lengths")
    check(sum(len(d) for d in docs) == tokens, "topic tokens do not add up")

    header, rows = read_csv(os.path.join(out, "theta.csv"))
    check(header == ["topic_%d" % k for k in range(TOPICS)], "theta.csv header")
    check(len(rows) == DOCS, "theta.csv has %d rows" % len(rows))
    # The per-topic alpha of the run's NAME.alpha keeps every digit: the very values of the
    # engine's theta file.
    check(rows == engine_rows(os.path.join(args.work, "model-final.theta")),
          "theta.csv differs from the engine's theta file")
    for r in rows:
        check(abs(sum(float(v) for v in r) - 1) < 1e-5 * TOPICS, "a theta row does not sum to 1")

    with open(os.path.join(out, "report.json"), encoding="utf-8") as f:
        report = json.load(f)
    check(set(report) == JSON_KEYS, "report.json keys: %s" % sorted(report))
    check(report["format"] == "torvane-report" and report["version"] == 1, "format, version")
    check(set(report["model"]) == MODEL_KEYS, "model keys: %s" % sorted(report["model"]))
    check(report["model"]["topics"] == TOPICS and report["model"]["documents"] == DOCS and
          report["model"]["tokens"] == tokens and report["model"]["iteration"] == ITERS,
          "model facts: %s" % report["model"])
    check(report["model"]["alpha_from_file"], "the run's NAME.alpha was not read")
    check(set(report["sources"]) == SOURCE_KEYS, "sources keys")
    check(report["sources"]["names"].endswith("corpus.names"), "names file not found beside data")
    check(len(report["topics"]) == TOPICS, "topics in report.json")
    for topic in report["topics"]:
        check(set(topic) == TOPIC_KEYS, "topic keys: %s" % sorted(topic))
        check(len(topic["words"]) == TOP, "words of a topic")
        check(all(set(w) == {"word", "probability"} for w in topic["words"]), "word keys")
        check(all(set(d) == {"document", "name", "weight"} for d in topic["documents"]),
              "representative document keys")
        check(all(d["name"] == name_of(d["document"]) for d in topic["documents"]), "names")
    check(len(report["documents"]) == DOCS, "documents in report.json")
    for doc in report["documents"]:
        check(set(doc) == {"document", "name", "length", "topics"}, "document keys")
        check(all(set(t) == {"topic", "weight"} for t in doc["topics"]), "document topic keys")
    check(len(report["likelihood"]) == ITERS // LLSTEP, "likelihood points")
    check(all(set(p) == {"iteration", "value", "held_out"} for p in report["likelihood"]),
          "likelihood keys")
    print("files: %d topics, %d documents, %d tokens read back" % (TOPICS, DOCS, tokens))


class Elements(html.parser.HTMLParser):
    """Counts elements by tag and class, and collects the text of marked elements."""

    def __init__(self):
        super().__init__()
        self.counts = {}
        self.root = {}
        self.texts = {}
        self.results = None
        self._open = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "html":
            self.root = attrs
        if tag == "body" and "data-result" in attrs:
            self.results = attrs["data-result"]
        for name in (attrs.get("class") or "").split():
            key = tag + "." + name
            self.counts[key] = self.counts.get(key, 0) + 1
            if key in ("span.doc-name", "td.doc-name"):
                self._open.append([key, ""])

    def handle_data(self, data):
        for entry in self._open:
            entry[1] += data

    def handle_endtag(self, tag):
        if self._open and self._open[-1][0].startswith(tag + "."):
            key, text = self._open.pop()
            self.texts.setdefault(key, []).append(text)


# Opens the report in a frame, sorts its tables and reorders its heatmap as a user would, and
# writes what it saw into its own body for --dump-dom to show.
HARNESS = """<!DOCTYPE html><html><body><iframe id="page" src="%s" width="1200" height="800">
</iframe><script>
document.getElementById('page').addEventListener('load', function () {
  var result = {};
  try {
    var d = this.contentDocument;
    var table = d.getElementById('topics-table');
    var header = table.tHead.rows[0].cells[1];
    function tokens() {
      return Array.prototype.map.call(table.tBodies[0].rows, function (r) {
        return parseFloat(r.cells[1].getAttribute('data-v'));
      });
    }
    header.click();
    result.up = tokens();
    header.click();
    result.down = tokens();
    var choice = d.getElementById('heat-sort');
    choice.value = '3';
    choice.dispatchEvent(new Event('change'));
    var alpha = JSON.parse(d.getElementById('topic-alpha').textContent);
    var sum = alpha.reduce(function (a, b) { return a + b; }, 0);
    var rows = Array.prototype.slice.call(d.querySelectorAll('#heatmap g.heat-row'));
    result.heat = rows.map(function (row) {
      var y = parseFloat(row.getAttribute('transform').split(',')[1]);
      var cell = row.querySelector('rect.heat-cell[data-k="3"]');
      var length = parseFloat(row.getAttribute('data-len'));
      return [y, cell ? parseFloat(cell.getAttribute('data-w')) : alpha[3] / (length + sum)];
    });
  } catch (e) {
    result.error = String(e);
  }
  document.body.setAttribute('data-result', JSON.stringify(result));
});
</script></body></html>
"""


def find_chromium():
    named = os.environ.get("TORVANE_CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_chromium(chromium, url, extra):
    with tempfile.TemporaryDirectory() as profile:
        command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--user-data-dir=" + profile, "--enable-logging=stderr",
                   "--v=0", "--window-size=1280,1600"] + extra + [url]
        # Chromium refuses to start as root without it; users' runs keep the sandbox.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, "chromium failed: " + result.stderr[-2000:])
    console = [line for line in result.stderr.splitlines() if ":CONSOLE" in line]
    check(not console, "console messages: %s" % console)
    return result.stdout


def check_browser(args):
    chromium = find_chromium()
    if chromium is None:
        print("SKIP: no chromium found (scripts/install-deps test installs it)")
        sys.exit(SKIP)
    out = make_report(args)
    page = "file://" + os.path.abspath(os.path.join(out, "index.html"))
    dom = run_chromium(chromium, page, ["--dump-dom", "--virtual-time-budget=5000"])
    parsed = Elements()
    parsed.feed(dom)
    check(parsed.root.get("data-ready") == "1", "the page's script did not finish")
    check("data-errors" not in parsed.root, "page errors: %s" % parsed.root.get("data-errors"))
    docs = assignments(args.work)
    heat_rows = min(DOCS, 300)
    cells = sum(len(set(d)) for d in docs[:heat_rows])
    expected = {
        "tr.topic-row": TOPICS,
        "rect.size-bar": TOPICS,
        "rect.word-bar": TOPICS * TOP,
        "text.word-label": TOPICS * TOP,
        "div.topic-card": TOPICS,
        "g.heat-row": heat_rows,
        "rect.heat-cell": cells,
        "polyline.ll-line": 1,
        "circle.ll-point": ITERS // LLSTEP,
        "tr.doc-row": DOCS,
    }
    for key, count in expected.items():
        check(parsed.counts.get(key, 0) == count,
              "%s: %d in the page, %d expected" % (key, parsed.counts.get(key, 0), count))
    check(parsed.texts.get("td.doc-name") == [name_of(m) for m in range(DOCS)],
          "the documents table does not show every name")
    with open(os.path.join(out, "report.json"), encoding="utf-8") as f:
        report = json.load(f)
    shown = parsed.texts.get("span.doc-name", [])
    wanted = [d["name"] for t in report["topics"] for d in t["documents"]]
    check(shown == wanted, "representative documents: %s, expected %s" % (shown[:5], wanted[:5]))

    harness = os.path.join(args.work, "harness.html")
    with open(harness, "w") as f:
        f.write(HARNESS % "model-final-report/index.html")
    dom = run_chromium(chromium, "file://" + os.path.abspath(harness),
                       ["--dump-dom", "--virtual-time-budget=5000",
                        "--allow-file-access-from-files"])
    parsed = Elements()
    parsed.feed(dom)
    check(parsed.results is not None, "the harness did not run")
    result = json.loads(parsed.results)
    check("error" not in result, "harness: %s" % result.get("error"))
    check(result["up"] == sorted(result["up"]), "tokens not sorted up: %s" % result["up"])
    check(result["down"] == sorted(result["down"], reverse=True), "tokens not sorted down")
    by_place = [w for _, w in sorted(result["heat"])]
    check(by_place == sorted(by_place, reverse=True), "heatmap not ordered by topic 3")

    screenshot = args.screenshot or os.path.join(args.work, "report.png")
    run_chromium(chromium, page, ["--screenshot=" + os.path.abspath(screenshot),
                                  "--hide-scrollbars"])
    check(os.path.getsize(screenshot) > 10000, "the screenshot is empty")
    print("browser: page checked in %s, screenshot %s" % (chromium, screenshot))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["files", "browser"])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--data", required=True, help="a data file; its first documents are used")
    parser.add_argument("--work", required=True, help="a scratch folder, emptied first")
    parser.add_argument("--screenshot", help="where the browser check saves its screenshot")
    args = parser.parse_args()
    check_files(args) if args.mode == "files" else check_browser(args)


if __name__ == "__main__":
    main()
