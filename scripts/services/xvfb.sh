# A virtual X server for the tests that need a real display; sourced by
# scripts/test, and usable on its own:  . scripts/services/xvfb.sh; start_xvfb
#
# The server picks a free display itself (-displayfd) and is reachable only
# through its local socket. Under CI=true a missing Xvfb is a failure.

declare -F say >/dev/null || say() { printf '[varnhold] %s\n' "$*" >&2; }
declare -F die >/dev/null || die() {
    printf '[varnhold] error: %s\n' "$*" >&2
    exit 1
}

xvfb_dir=
xvfb_pid=

start_xvfb() {
    local xvfb tries display
    xvfb=$(command -v Xvfb) || {
        [ "${CI:-}" = true ] && die "Xvfb is missing (Debian package xvfb)"
        say "no Xvfb: the tests on a real display will skip"
        return 0
    }
    xvfb_dir=$(mktemp -d /tmp/varnhold-xvfb.XXXXXX)
    "$xvfb" -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset \
        3>"$xvfb_dir/display" </dev/null >"$xvfb_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    tries=0
    until [ -s "$xvfb_dir/display" ] && grep -q '^[0-9]' "$xvfb_dir/display"; do
        tries=$((tries + 1))
        if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
            cat "$xvfb_dir/xvfb.log" >&2
            stop_xvfb
            die "Xvfb did not start"
        fi
        sleep 0.05
    done
    display=$(head -n 1 "$xvfb_dir/display")
    export VARNHOLD_TEST_DISPLAY=":$display"
    say "VARNHOLD_TEST_DISPLAY: Xvfb on $VARNHOLD_TEST_DISPLAY"
}

stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
    [ -z "$xvfb_dir" ] || rm -rf "$xvfb_dir"
    xvfb_dir=
}
