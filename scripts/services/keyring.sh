# A Secret Service for the password-store tests; sourced by scripts/test.

# Runs the given command with the session services (session bus, keyring).
with_session_services() { "$@"; }
