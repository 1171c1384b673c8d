#!/bin/sh
# Smoke test of the real program in a real X server: fill the fields of the dialog with
# xdotool, click 运行, wait for the completion box and check the model files.
# Usage: xvfb_smoke.sh <path of the torvane program>. Exit 77 (skipped) without Xvfb/xdotool.
set -u
program=$1

if [ -z "${TORVANE_SMOKE_INSIDE:-}" ]; then
  for tool in xvfb-run Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed (Debian packages xvfb and xdotool)"
      exit 77
    fi
  done
  TORVANE_SMOKE_INSIDE=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    sh "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- program output:"
  cat "$work/out.txt" 2>/dev/null
  exit 1
}

# Waits up to $1 tenths of a second for the command in the remaining arguments to succeed.
wait_for() {
  tries=$1
  shift
  while [ "$tries" -gt 0 ]; do
    if "$@"; then return 0; fi
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

windows() { xdotool search --onlyvisible --name '^Torvane$' 2>/dev/null; }
main_window_shown() { [ -n "$(windows)" ]; }
second_window_shown() { [ "$(windows | wc -l)" -ge 2 ]; }
program_ended() { ! kill -0 "$pid" 2>/dev/null; }

printf '4\napple banana apple cherry\nbanana cherry date\napple date date fig\nfig banana cherry\n' \
  >"$work/trn.dat"

QT_QPA_PLATFORM=xcb "$program" >"$work/out.txt" 2>&1 &
pid=$!
wait_for 200 main_window_shown || fail "the dialog did not appear"
main=$(windows | head -n 1)
xdotool windowfocus --sync "$main"

# Clicks the centre of a field (window pixels of the template in a 6 x 12 font) and types
# over its text.
fill() {
  xdotool mousemove --window "$main" "$1" "$2" click 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$3"
}
fill 99 86 "$work"      # 目录
fill 272 83 trn.dat     # 文件
fill 104 119 12         # 迭代次数
fill 266 116 4          # 保存间隔
fill 104 152 2          # 主题数
fill 266 150 2          # 主题词数
xdotool mousemove --window "$main" 425 22 click 1  # 运行

wait_for 600 second_window_shown || fail "no message box after 运行"
for name in wordmap.txt model-00004.tassign model-00012.phi model-final.tassign \
  model-final.others model-final.theta model-final.phi model-final.twords; do
  [ -f "$work/$name" ] || fail "$name was not written"
done
grep -q 'liter=12' "$work/model-final.others" || fail "model-final is not at iteration 12"
grep -q 'Gibbs sampling completed!' "$work/out.txt" || fail "the engine's lines did not reach standard output"

# OK on the box, then Escape on the dialog ends the program.
box=$(windows | grep -v "^$main\$" | head -n 1)
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for 50 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Torvane$' | wc -l)\" -eq 1 ]" ||
  fail "the box did not close"
xdotool windowfocus --sync "$main"
xdotool key Escape
wait_for 100 program_ended || fail "Escape did not end the program"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS: the dialog ran an estimation in a real X window"
