# A Secret Service for the password-store tests; sourced by scripts/test.
#
# The command runs inside a private session bus (dbus-run-session) on which a
# gnome-keyring-daemon serves org.freedesktop.secrets from a throwaway keyring
# folder. The keyring's password is made up at run time and reaches the daemon
# on its own standard input only, so nothing depends on a terminal and nothing
# of it is stored. The user's own keyring and session bus are never touched.

# Sourced alone (not through scripts/test), it brings the helpers it uses.
if ! declare -F say >/dev/null; then
    . "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/common.sh"
fi

# Runs the given command with the session services (session bus, keyring) and
# returns its exit status.
with_session_services() {
    if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
        say "dbus-run-session or gnome-keyring-daemon is missing: running without a Secret Service"
        "$@"
        return
    fi
    dbus-run-session -- bash "${BASH_SOURCE[0]}" --inside-session-bus "$@"
}

# Inside the private bus: start the keyring, run the command, stop the keyring.
_keyring_session() {
    local dir pid status
    dir=$(mktemp -d /tmp/varnhold-keyring.XXXXXX)
    mkdir -p "$dir/data" "$dir/runtime"
    chmod 700 "$dir" "$dir/runtime"
    pid=
    _keyring_stop() {
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            pid=
        fi
        rm -rf "$dir"
    }
    trap _keyring_stop EXIT
    trap 'exit 130' INT TERM

    # The folders only for the daemon: the tests keep their own environment.
    XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" \
        gnome-keyring-daemon --foreground --unlock --components=secrets \
        <<<"$(head -c 24 /dev/urandom | base64)" >"$dir/daemon.log" 2>&1 &
    pid=$!

    # The daemon has no readiness signal in foreground mode: wait until it owns
    # its bus name, or give up after about ten seconds.
    local tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
        tries=$((tries + 1))
        if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 100 ]; then
            printf '[varnhold] error: the Secret Service did not start\n' >&2
            cat "$dir/daemon.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    printf '[varnhold] Secret Service: gnome-keyring-daemon on a private session bus\n' >&2

    # Tests that write to a keyring look for this, so that they never write
    # into a desktop's real one.
    export VARNHOLD_TEST_KEYRING=1
    status=0
    "$@" || status=$?
    exit "$status"
}

if [ "${1:-}" = "--inside-session-bus" ] && [ "${BASH_SOURCE[0]}" = "$0" ]; then
    shift
    set -uo pipefail
    _keyring_session "$@"
fi
