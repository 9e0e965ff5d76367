# A loopback sshd for the tunnel tests; sourced by scripts/test.
#
# Everything lives in one temporary folder: configuration, host key, the
# authorized key (protected by a passphrase, so that ssh has to ask the
# askpass program), the known-hosts file and a wrapper for the ssh client. The
# machine's own sshd, /etc/ssh and ~/.ssh are left alone.

# Sourced alone (not through scripts/test), it brings the helpers it uses.
if ! declare -F say >/dev/null; then
    . "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/common.sh"
fi

sshd_dir=
sshd_pid=

start_sshd() {
    local sshd ssh_client user port passphrase
    sshd=$(command -v sshd || echo /usr/sbin/sshd)
    ssh_client=$(command -v ssh) || { say "no ssh client: the tunnel tests will skip"; return 0; }
    [ -x "$sshd" ] || { say "no sshd: the tunnel tests will skip"; return 0; }

    # As root, sshd insists on its privilege-separation folder; it is the
    # standard one and is left in place for the machine's own sshd.
    if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
        mkdir -p /run/sshd && chmod 755 /run/sshd
    fi

    sshd_dir=$(mktemp -d /tmp/varnhold-sshd.XXXXXX)
    chmod 700 "$sshd_dir"
    user=$(id -un)
    passphrase=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')

    ssh-keygen -q -t ed25519 -N '' -C varnhold-test-host -f "$sshd_dir/host_ed25519" \
        || die "could not make the sshd host key"
    ssh-keygen -q -t ed25519 -N "$passphrase" -C varnhold-test-client -f "$sshd_dir/client_ed25519" \
        || die "could not make the ssh client key"
    cp "$sshd_dir/client_ed25519.pub" "$sshd_dir/authorized_keys"
    chmod 600 "$sshd_dir/authorized_keys"

    # StrictModes would reject the key file below the world-writable /tmp.
    cat >"$sshd_dir/sshd_config.common" <<CONF
HostKey $sshd_dir/host_ed25519
AuthorizedKeysFile $sshd_dir/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowTcpForwarding local
PermitTunnel no
X11Forwarding no
LogLevel VERBOSE
CONF

    # The ssh wrapper the tests run in place of "ssh": it keeps the host key it
    # learns inside the folder and ignores the user's configuration and agent.
    mkdir "$sshd_dir/bin"
    cat >"$sshd_dir/bin/ssh" <<WRAPPER
#!/bin/sh
exec '$ssh_client' -F /dev/null -o UserKnownHostsFile='$sshd_dir/known_hosts' \\
    -o GlobalKnownHostsFile=/dev/null -o IdentityAgent=none "\$@"
WRAPPER
    chmod 755 "$sshd_dir/bin/ssh"

    # Kept in the foreground, so that a port taken meanwhile by someone else
    # shows as its end and another port is tried.
    local attempt tries listening
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        { printf 'ListenAddress 127.0.0.1\nPort %s\n' "$port"; cat "$sshd_dir/sshd_config.common"; } \
            >"$sshd_dir/sshd_config"
        "$sshd" -D -f "$sshd_dir/sshd_config" -E "$sshd_dir/sshd.log" </dev/null >/dev/null 2>&1 &
        sshd_pid=$!
        tries=0
        listening="Server listening on 127.0.0.1 port $port."
        while kill -0 "$sshd_pid" 2>/dev/null && ! grep -qF "$listening" "$sshd_dir/sshd.log" 2>/dev/null; do
            tries=$((tries + 1))
            [ "$tries" -lt 200 ] || break
            sleep 0.05
        done
        grep -qF "$listening" "$sshd_dir/sshd.log" 2>/dev/null && kill -0 "$sshd_pid" 2>/dev/null && break
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
        sshd_pid=
    done
    [ -n "$sshd_pid" ] || { cat "$sshd_dir/sshd.log" >&2; die "sshd did not start"; }

    export VARNHOLD_TEST_SSH_HOST=127.0.0.1
    export VARNHOLD_TEST_SSH_PORT=$port
    export VARNHOLD_TEST_SSH_USER=$user
    export VARNHOLD_TEST_SSH_KEY=$sshd_dir/client_ed25519
    export VARNHOLD_TEST_SSH_PASSPHRASE=$passphrase
    export VARNHOLD_TEST_SSH_PROGRAM=$sshd_dir/bin/ssh
    say "VARNHOLD_TEST_SSH_PORT: sshd for $user on 127.0.0.1:$port"
}

stop_sshd() {
    [ -n "$sshd_dir" ] || return 0
    if [ -n "$sshd_pid" ]; then
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
    fi
    rm -rf "$sshd_dir"
    sshd_dir=
    sshd_pid=
}
