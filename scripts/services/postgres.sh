# Throwaway PostgreSQL clusters for the tests; sourced by scripts/test.

# Sourced alone (not through scripts/test), it brings the helpers it uses.
if ! declare -F say >/dev/null; then
    . "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/common.sh"
fi

# The server refuses to run as root: as root, the cluster belongs to "postgres".
as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

cluster_dirs=()

# start_cluster VAR BINDIR: starts a cluster and exports VAR as its connection string.
start_cluster() {
    local var=$1 bindir=$2
    [ -x "$bindir/initdb" ] || die "no PostgreSQL server in $bindir"
    local dir port password
    dir=$(mktemp -d /tmp/varnhold-pg.XXXXXX)
    cluster_dirs+=("$dir:$bindir")
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    chmod 700 "$dir"
    port=$(free_port)
    password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    as_server_user "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust \
        --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; die "initdb in $bindir failed"; }
    as_server_user tee -a "$dir/data/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
shared_preload_libraries = 'pg_stat_statements'
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
    as_server_user "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null \
        || { cat "$dir/server.log" >&2; die "the server in $bindir did not start"; }
    as_server_user "$bindir/psql" -X -q -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 <<SQL >/dev/null \
        || die "could not create the test role on the server in $bindir"
CREATE ROLE varnhold_test SUPERUSER LOGIN PASSWORD '$password';
CREATE DATABASE varnhold_test OWNER varnhold_test;
SQL
    export "$var=host=127.0.0.1 port=$port user=varnhold_test password=$password dbname=varnhold_test"
    say "$var: PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on 127.0.0.1:$port"
}

stop_clusters() {
    local entry dir bindir
    for entry in "${cluster_dirs[@]}"; do
        dir=${entry%%:*}
        bindir=${entry#*:}
        as_server_user "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
        rm -rf "$dir"
    done
    cluster_dirs=()
}

start_postgres() {
    local prefix=$1
    start_cluster VARNHOLD_TEST_PG "$prefix/bin"
    start_cluster VARNHOLD_TEST_PG15 /usr/lib/postgresql/15/bin
    export VARNHOLD_PG_BINDIR="$prefix/bin"
    export VARNHOLD_REGRESS_SQL="$prefix/share/regress-sql"
}
