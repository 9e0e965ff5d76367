# A loopback sshd for the tunnel tests; sourced by scripts/test.

start_sshd() { :; }
stop_sshd() { :; }
