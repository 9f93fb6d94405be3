# Sourced by the test, demo and bench scripts: the project's Wine prefix, a persistent wineserver and a
# virtual display for the run. `wine_env_up` starts them, `wine_env_down` ends what it started.
# Callers may set WINEPREFIX beforehand to use a prefix of their own; VESKAR_OWN_DISPLAY=0 keeps the
# caller's DISPLAY (a real screen, for the demo). `wine_env_own <folder>` is `wine_env_up` with a prefix
# and a virtual display of the caller's own, the prefix in that folder.

wine_env_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$wine_env_root/build/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

wine_env_xvfb_pid=

wine_env_start_display() {
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    wine_env_xvfb_pid=$!
    export DISPLAY=":$n"
    break
  done
  # A loaded machine can take seconds to bring the server up; Wine's services must not start before it.
  for _ in $(seq 300); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && return; sleep 0.1; done
  echo "wine: the virtual display $DISPLAY did not come up in 30 s" >&2
}

wine_env_up() {
  # The display comes first: Wine's services pick their graphics driver once, when they start.
  if [ -z "${DISPLAY:-}" ] || [ "${VESKAR_OWN_DISPLAY:-1}" = 1 ]; then
    wine_env_start_display
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p
  # Wine's background services start with the first program and inherit its standard handles; start
  # them now with nothing attached, so a test's output pipe is not held open after the test ends.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# For the end-to-end tests: no other test's windows cover the pixels they read, and nothing of another
# test's profile is seen.
wine_env_own() {  # <work folder>
  mkdir -p "$1"
  export WINEPREFIX="$1/wine" VESKAR_OWN_DISPLAY=1
  wine_env_up
}

wine_env_down() {
  wineserver -k 2>/dev/null || true
  if [ -n "$wine_env_xvfb_pid" ]; then
    kill "$wine_env_xvfb_pid" 2>/dev/null || true
    wait "$wine_env_xvfb_pid" 2>/dev/null || true
  fi
}
