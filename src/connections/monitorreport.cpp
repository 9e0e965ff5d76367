/*
 * Holds the catalogue of server monitoring reports and the SQL behind them. Each entry carries a
 * function from server version to query text: most wrap a constant through a template, while a few
 * choose between texts because the statistics views differ by release. The table is built on the
 * first call and not changed afterwards, so references and indexes into it stay good. Nothing here
 * talks to a server; a caller picks an entry, calls its function with the version and runs the
 * text it gets.
 */
#include "connections/monitorreport.h"

namespace varnhold::catalog {

namespace {

// Texts of the reports that read the same on every version.
template<const char *Text> QByteArray fixed(int)
{
    // Turns a constant into a function that ignores the version, so it fits the same pointer as
    // the version-dependent ones. The texts are arrays at namespace scope because a pointer
    // template argument needs an object with static storage, not a string literal.
    return QByteArray(Text);
}

// False sorts before true, so client sessions come ahead of background processes and busy ones
// ahead of idle ones, then the oldest query first. The session running the report is left out.
constexpr char sessions[]
    = "SELECT pid, usename AS user, datname AS database, application_name, client_addr, state, wait_event_type, "
      "wait_event, backend_start, xact_start, query_start, now() - query_start AS running_for, backend_type, query "
      "FROM pg_stat_activity WHERE pid <> pg_backend_pid() ORDER BY backend_type <> 'client backend', state = "
      "'idle', query_start";
// IS DISTINCT FROM keeps locks without a pid, such as those of prepared transactions, which a
// plain <> would drop; the left join keeps them too. Ordering by granted puts the waiting ones,
// false, first.
constexpr char locks[]
    = "SELECT l.pid, a.usename AS user, a.datname AS database, l.locktype, l.mode, l.granted, l.relation::regclass "
      "AS relation, l.transactionid, l.virtualxid, pg_blocking_pids(l.pid) AS blocked_by, now() - a.query_start AS "
      "running_for, a.query FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.pid IS DISTINCT "
      "FROM pg_backend_pid() ORDER BY l.granted, l.pid";
// pg_blocking_pids gives an empty array for a session that waits for nobody, so the cardinality
// test keeps just the blocked ones.
constexpr char blocking[]
    = "SELECT a.pid, a.usename AS user, a.datname AS database, pg_blocking_pids(a.pid) AS blocked_by, now() - "
      "a.query_start AS waiting_for, a.wait_event_type, a.wait_event, a.query FROM pg_stat_activity a WHERE "
      "cardinality(pg_blocking_pids(a.pid)) > 0 ORDER BY a.query_start";
// least() ignores nulls and takes the earlier time: a two-second-old query in a transaction opened
// five minutes ago is listed. Sessions idle inside a transaction have a state other than 'idle'
// and so are included.
constexpr char longRunning[]
    = "SELECT pid, usename AS user, datname AS database, state, now() - query_start AS running_for, now() - "
      "xact_start AS in_transaction_for, wait_event_type, wait_event, query FROM pg_stat_activity WHERE state <> "
      "'idle' AND pid <> pg_backend_pid() AND least(query_start, xact_start) < now() - interval '1 minute' ORDER BY "
      "least(query_start, xact_start)";
constexpr char overview[]
    = "SELECT version() AS version, pg_postmaster_start_time() AS started, date_trunc('second', now() - "
      "pg_postmaster_start_time()) AS uptime, pg_is_in_recovery() AS standby, current_setting('server_encoding') AS "
      "encoding, (SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend') AS connections, "
      "current_setting('max_connections')::int AS max_connections";
// pg_settings shows the values of the asking session, so settings made by its own connection
// appear as well.
constexpr char settings[]
    = "SELECT name, setting, unit, source, short_desc AS description FROM pg_settings WHERE source NOT IN "
      "('default', 'override') ORDER BY name";
// pg_database_size raises an error for a database the role may not connect to, which would fail
// the whole report; the CASE gives null instead and NULLS LAST puts those at the end. The lateral
// subquery lets the size be named once and used three times.
constexpr char databaseSizes[]
    = "SELECT d.datname AS database, replace(pg_size_pretty(s.bytes), ' bytes', ' B') AS size, s.bytes FROM "
      "pg_database d CROSS JOIN LATERAL (SELECT CASE WHEN has_database_privilege(d.oid, 'CONNECT') THEN "
      "pg_database_size(d.oid) END AS bytes) s ORDER BY s.bytes DESC NULLS LAST";
// The total includes indexes and TOAST data, so it can exceed the sum of the two columns after it.
// The row count is the planner's estimate, not a count.
constexpr char largestTables[]
    = "SELECT n.nspname AS schema, c.relname AS table, replace(pg_size_pretty(pg_total_relation_size(c.oid)), ' "
      "bytes', ' B') AS total, replace(pg_size_pretty(pg_relation_size(c.oid)), ' bytes', ' B') AS data, "
      "replace(pg_size_pretty(pg_indexes_size(c.oid)), ' bytes', ' B') AS indexes, c.reltuples::bigint AS "
      "estimated_rows FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'm') "
      "AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname !~ '^pg_toast' ORDER BY "
      "pg_total_relation_size(c.oid) DESC LIMIT 100";
// nullif makes the percentage null, not a division by zero, for a database without block reads.
// With 900 hits and 100 reads it is 100.0 * 900 / 1000 = 90.00.
constexpr char cacheHit[]
    = "SELECT datname AS database, blks_hit, blks_read, round(100.0 * blks_hit / nullif(blks_hit + blks_read, 0), "
      "2) AS hit_percent FROM pg_stat_database WHERE datname IS NOT NULL ORDER BY datname";
// Among equally used indexes the larger comes first, so big unused ones lead the list.
constexpr char indexUsage[]
    = "SELECT schemaname AS schema, relname AS table, indexrelname AS index, idx_scan AS scans, "
      "replace(pg_size_pretty(pg_relation_size(indexrelid)), ' bytes', ' B') AS size FROM pg_stat_user_indexes "
      "ORDER BY idx_scan, pg_relation_size(indexrelid) DESC LIMIT 100";
// The share is taken of live and dead rows together: 900 live and 100 dead give 10.0.
constexpr char vacuum[]
    = "SELECT schemaname AS schema, relname AS table, n_live_tup AS live_rows, n_dead_tup AS dead_rows, round(100.0 "
      "* n_dead_tup / nullif(n_live_tup + n_dead_tup, 0), 1) AS dead_percent, last_vacuum, last_autovacuum, "
      "last_analyze, last_autoanalyze FROM pg_stat_user_tables ORDER BY n_dead_tup DESC LIMIT 100";
constexpr char vacuumProgress[]
    = "SELECT p.pid, p.datname AS database, p.relid::regclass AS table, p.phase, p.heap_blks_total, "
      "p.heap_blks_scanned, p.heap_blks_vacuumed, now() - a.xact_start AS running_for FROM pg_stat_progress_vacuum p "
      "LEFT JOIN pg_stat_activity a ON a.pid = p.pid";
constexpr char replication[]
    = "SELECT pid, usename AS user, application_name, client_addr, state, sync_state, sent_lsn, write_lsn, "
      "flush_lsn, replay_lsn, write_lag, flush_lag, replay_lag FROM pg_stat_replication ORDER BY application_name";
// pg_current_wal_lsn raises an error during recovery, so on a standby the retained amount is null.
constexpr char replicationSlots[]
    = "SELECT slot_name, plugin, slot_type, database, active, restart_lsn, CASE WHEN NOT pg_is_in_recovery() THEN "
      "replace(pg_size_pretty(pg_wal_lsn_diff(pg_current_wal_lsn(), restart_lsn)), ' bytes', ' B') END AS "
      "retained_wal FROM pg_replication_slots ORDER BY slot_name";

// The statistics views that moved or appeared in a release: at or above the
// threshold the newer text, below it the older one.
QByteArray checkpoints(int serverVersion)
{
    // The number is major times 10000 plus minor, so 17.2 is 170002. The 0 of an unknown version
    // takes the older text.
    if (serverVersion >= 170000)
        return "SELECT * FROM pg_stat_checkpointer";
    return "SELECT checkpoints_timed, checkpoints_req, checkpoint_write_time, checkpoint_sync_time, "
           "buffers_checkpoint, buffers_clean, buffers_backend, stats_reset FROM pg_stat_bgwriter";
}

QByteArray wal(int serverVersion)
{
    // Older servers lack this view; the replacement returns one row with a message, so the caller
    // still gets a result to show and not an error.
    if (serverVersion >= 140000)
        return "SELECT * FROM pg_stat_wal";
    return "SELECT 'Requires PostgreSQL 14 or later' AS message";
}

QByteArray io(int serverVersion)
{
    // The filter drops combinations without activity, including those whose counters are null
    // because the operation does not apply.
    if (serverVersion >= 160000)
        return "SELECT * FROM pg_stat_io WHERE reads > 0 OR writes > 0 OR extends > 0 ORDER BY backend_type, "
               "object, context";
    return "SELECT 'Requires PostgreSQL 16 or later' AS message";
}

QByteArray topStatements(int serverVersion)
{
    // The columns total_exec_time and mean_exec_time carry these names from release 13 on. The
    // view also needs its extension, which the entry in the table names.
    if (serverVersion >= 130000)
        return "SELECT round(total_exec_time::numeric, 1) AS total_ms, calls, round(mean_exec_time::numeric, 2) AS "
               "mean_ms, rows, round(100.0 * shared_blks_hit / nullif(shared_blks_hit + shared_blks_read, 0), 1) AS "
               "hit_percent, query FROM pg_stat_statements ORDER BY total_exec_time DESC LIMIT 50";
    return "SELECT 'Requires PostgreSQL 13 or later' AS message";
}

// Builds an entry from plain literals, which must be Latin-1. The function pointer is stored and
// not called here, since the version is known only later.
MonitorReport report(int group, const char *id, const char *title, const char *description, QByteArray (*sql)(int),
                     const char *extension = "")
{
    return { group, QString::fromLatin1(id),       QString::fromLatin1(title), QString::fromLatin1(description),
             sql,   QString::fromLatin1(extension) };
}

} // namespace

const std::vector<MonitorReport> &monitorReports()
{
    // Built once, on the first call. A caller may hold an index, and an entry inserted in the
    // middle shifts those after it.
    static const std::vector<MonitorReport> reports = {
        report(0, "sessions", "Sessions", "All server processes and what they are doing", fixed<sessions>),
        report(0, "locks", "Locks", "Held and awaited locks, waiting ones first", fixed<locks>),
        report(0, "blocking", "Blocked Sessions", "Sessions waiting for a lock and who holds it", fixed<blocking>),
        report(0, "long-running", "Long-Running Queries", "Queries and transactions active for over a minute",
               fixed<longRunning>),
        report(1, "overview", "Server Overview", "Version, uptime and connections", fixed<overview>),
        report(1, "settings", "Changed Settings", "Settings that differ from the built-in defaults", fixed<settings>),
        report(1, "database-sizes", "Database Sizes", "Size of each database", fixed<databaseSizes>),
        report(1, "largest-tables", "Largest Tables", "Tables and materialized views by total size, in this database",
               fixed<largestTables>),
        report(1, "cache-hit", "Cache Hit Ratio", "Share of block reads served from shared buffers", fixed<cacheHit>),
        report(1, "index-usage", "Index Usage", "Least used indexes first, in this database", fixed<indexUsage>),
        report(1, "vacuum", "Vacuum Status", "Dead rows and last (auto)vacuum and analyze, in this database",
               fixed<vacuum>),
        report(1, "vacuum-progress", "Vacuum Progress", "Vacuums running now", fixed<vacuumProgress>),
        report(1, "replication", "Replication", "Connected standbys and their lag", fixed<replication>),
        report(1, "replication-slots", "Replication Slots", "Slots and the WAL they retain", fixed<replicationSlots>),
        report(1, "checkpoints", "Checkpoints", "Checkpointer statistics", checkpoints),
        report(1, "wal", "WAL Statistics", "WAL generation since the last statistics reset", wal),
        report(1, "io", "I/O Statistics", "Reads and writes by backend type and context", io),
        report(1, "top-statements", "Top Statements",
               "Most expensive statements; needs the pg_stat_statements extension", topStatements,
               "pg_stat_statements"),
    };
    return reports;
}

} // namespace varnhold::catalog
