#!/usr/bin/env bash
# usage: x11.sh SHOTS-DIR [EMULATOR...] PROGRAM [ARGUMENT...]
# The program on a bare Xvfb of its own: "#1" appears alone and centred, is dismissed, then "#2"
# the same, and the program exits 0 having written nothing. A screenshot of each box, trimmed to
# the box, goes to SHOTS-DIR. Skips (77) when Xvfb or xdotool is missing, unless
# PROTECTION_TEST_NO_SKIP is set.
#   BOX_DISMISSALS  one run for each FIRST/SECOND pair; each is Return, space, Escape, click or
#                   close (WM_DELETE_WINDOW, sent by the program named in WM_DELETE)
#   BOX_FOCUS       self: the box must take the focus itself; give: focus it first, as a person
#                   would with a window manager
set -u
shots=$1
shift
program=("$@")
dismissals=${BOX_DISMISSALS:-Return/Return}
focus=${BOX_FOCUS:-self}

needs=xdotool
# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
mkdir -p "$shots"

# Failures are kept in a file: some are found in the subshells that capture window ids.
fail() { echo "FAIL: $*" | tee -a "$work/failures" >&2; }

# Waits, for up to a minute, until the box is mapped and its geometry reads the same twice in a
# row: Wine names its dialog before it places it. Then checks that it is alone, centred and
# focused. Prints its window id.
await_box() {
  local caption=$1 id='' geometry='' previous='' deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    id=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -1)
    geometry=
    [ -n "$id" ] && geometry=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)
    [ -n "$geometry" ] && [ "$geometry" = "$previous" ] && break
    previous=$geometry
    sleep 0.1
  done
  [ -n "$geometry" ] && [ "$geometry" = "$previous" ] || {
    fail "no window \"$caption\" mapped and settled within a minute"
    return 1
  }
  local boxes
  boxes=$(xdotool search --name '^#[0-9]$' 2>/dev/null | wc -l)
  [ "$boxes" -eq 1 ] || fail "\"$caption\" is not alone: $boxes boxes"
  eval "$geometry"
  local left=$(((1024 - WIDTH) / 2)) top=$(((768 - HEIGHT) / 2))
  { [ $((X - left)) -le 2 ] && [ $((left - X)) -le 2 ] && [ $((Y - top)) -le 2 ] && [ $((top - Y)) -le 2 ]; } ||
    fail "\"$caption\" at $X,$Y is not centred ($left,$top)"
  if [ "$focus" = self ]; then
    local until=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$until" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" != "$id" ]; do sleep 0.1; done
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$id" ] || fail "\"$caption\" did not take the focus"
  fi
  echo "$id"
}

dismiss() {
  local how=$1 id=$2
  [ "$focus" = give ] && xdotool windowfocus --sync "$id"
  case $how in
    Return | space | Escape) xdotool key "$how" ;;
    click)
      eval "$(xdotool getwindowgeometry --shell "$id")"
      # The OK button is centred at the bottom, 14 pixels above the edge and 24 high.
      xdotool mousemove --window "$id" $((WIDTH / 2)) $((HEIGHT - 14 - 12)) click 1
      ;;
    close) "$WM_DELETE" "$id" ;;
  esac
}

check_run() {
  local first=$1 second=$2
  "${program[@]}" </dev/null >"$work/out" 2>"$work/err" &
  local pid=$! id
  if id=$(await_box "#1"); then
    [ "$runs" -eq 0 ] && import -window "$id" "$shots/box1.png" 2>/dev/null
    dismiss "$first" "$id"
    if id=$(await_box "#2"); then
      [ "$runs" -eq 0 ] && import -window "$id" "$shots/box2.png" 2>/dev/null
      dismiss "$second" "$id"
    fi
  fi
  local until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$first/$second: still running after both boxes"
    kill "$pid"
  fi
  wait "$pid"
  local status=$?
  [ "$status" -eq 0 ] || fail "$first/$second: exit status $status"
  { [ -s "$work/out" ] || [ -s "$work/err" ]; } && fail "$first/$second: wrote $(cat "$work/out" "$work/err")"
}

runs=0
for pair in $dismissals; do
  check_run "${pair%/*}" "${pair#*/}"
  runs=$((runs + 1))
done
failures=$(cat "$work/failures" 2>/dev/null | wc -l)
echo "$runs runs, $failures failure(s)"
[ "$failures" -eq 0 ]
