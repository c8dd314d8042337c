# Sourced by the end-to-end scripts: a bare Xvfb of the script's own, and a work folder, both
# gone when the script ends. Skips (77) when a tool named in $needs is missing, unless
# PROTECTION_TEST_NO_SKIP is set, as it is in CI.
for tool in Xvfb ${needs:-}; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed"
    [ -n "${PROTECTION_TEST_NO_SKIP:-}" ] && exit 1
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display, so parallel runs never collide. -noreset: a bare server resets
# when its last client goes, and refuses connections meanwhile, so a box right after another
# could find no display; a desktop's server always has other clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start"
  cat "$work/xvfb.log"
  exit 1
fi
export DISPLAY=":$(cat "$work/display")"
