/*
 * Builds the catalog statements that describe one database object and turns their answers into
 * titled tables for display. detailQueries picks the list for a kind, with the overview statement
 * first; detailQueryTexts hands out the bare SQL, and objectDetails takes the answers back in that
 * same order. It rebuilds the list to learn what each answer is, so the number and order of
 * statements may depend on the kind but not on the oid. The column aliases in the SQL are part of
 * the contract too: they become the visible headers and property names, and "name" and "schema"
 * make up the title.
 */
#include "objects/detailqueries.h"

#include <QCoreApplication>

namespace varnhold::catalog {

namespace {

// The statements, each a prefix (and pieces) around the object's oid.
const char databaseOverview[]
    = "SELECT d.datname AS name, pg_get_userbyid(d.datdba) AS owner,   "
      "pg_encoding_to_char(d.encoding) AS encoding, d.datcollate AS collation,   "
      "d.datctype AS ctype, t.spcname AS tablespace,   "
      "CASE WHEN has_database_privilege(d.oid, 'connect')   "
      "  THEN replace(pg_size_pretty(pg_database_size(d.oid)), ' bytes', ' B')   "
      "END AS size,   "
      "CASE WHEN d.datconnlimit >= 0 THEN d.datconnlimit::text END AS \"connection limit\",   "
      "CASE WHEN NOT d.datallowconn THEN 'no connections allowed' END AS state,   "
      "shobj_description(d.oid, 'pg_database') AS comment FROM pg_database d LEFT JOIN pg_tablespace t ON t.oid = "
      "d.dattablespace WHERE d.oid = ";
// A setting that applies to all roles has setrole 0, which matches no role; the LEFT JOIN keeps it
// with an empty role. unnest turns the array into one row per name=value entry.
const char databaseSettings[] = "SELECT r.rolname AS role, unnest(s.setconfig) AS setting FROM pg_db_role_setting s "
                                "LEFT JOIN pg_roles r ON r.oid = s.setrole WHERE s.setdatabase = ";
// Without explicit privileges nspacl is NULL, so array_to_string gives NULL and the property is
// left out. The doubled backslash reaches the server as E'\n', one privilege per line.
const char schemaOverview[] = "SELECT n.nspname AS name, pg_get_userbyid(n.nspowner) AS owner,   "
                              "array_to_string(n.nspacl, E'\\n') AS privileges,   "
                              "obj_description(n.oid, 'pg_namespace') AS comment FROM pg_namespace n WHERE n.oid = ";
// Four pieces that around() joins with the oid in the three gaps. The inner SELECTs give one label
// per object and the outer one counts equal labels; a relkind without a label shows as its letter.
const char schemaContentsA[] = "SELECT kind, count(*)::text AS count FROM (  SELECT CASE c.relkind WHEN 'r' THEN "
                               "'tables' WHEN 'p' THEN 'partitioned tables'   "
                               "  WHEN 'v' THEN 'views' WHEN 'm' THEN 'materialized views'   "
                               "  WHEN 'f' THEN 'foreign tables' WHEN 'S' THEN 'sequences'   "
                               "  WHEN 'i' THEN 'indexes' ELSE c.relkind::text END AS kind   "
                               "FROM pg_class c WHERE c.relnamespace = ";
// Leaves out TOAST tables, and composite types because the pg_type part counts them. UNION ALL has
// to keep duplicates: with a plain UNION five tables would collapse into one row and count as 1.
const char schemaContentsB[] = " AND c.relkind NOT IN ('t', 'c')   "
                               "UNION ALL SELECT CASE p.prokind WHEN 'p' THEN 'procedures'   "
                               "  WHEN 'a' THEN 'aggregates' ELSE 'functions' END   "
                               "FROM pg_proc p WHERE p.pronamespace = ";
const char schemaContentsC[] = "  UNION ALL SELECT CASE t.typtype WHEN 'd' THEN 'domains' ELSE 'types' END   "
                               "FROM pg_type t WHERE t.typnamespace = ";
// A table or view also has a row type in pg_type; the relkind test keeps just those of standalone
// composite types. The typelem test drops array types, which PostgreSQL makes alongside other
// types.
const char schemaContentsD[] = "   "
                               " AND (t.typrelid = 0 OR (SELECT c.relkind FROM pg_class c   "
                               "   "
                               " WHERE c.oid = t.typrelid) = 'c') AND t.typelem = 0) s GROUP BY 1 ORDER BY 1";
// The CASEs without ELSE give NULL for the ordinary state, and overviewSection then drops the
// property: a permanent table shows no persistence line. A negative reltuples means that no
// estimate exists yet. A relation in the database's default tablespace has reltablespace 0, hence
// the LEFT JOIN. The size includes indexes and TOAST data, and replace() turns "512 bytes" into
// "512 B".
const char relationOverview[]
    = "SELECT c.relname AS name, n.nspname AS schema, pg_get_userbyid(c.relowner) AS owner,   "
      "CASE c.relpersistence WHEN 't' THEN 'temporary' WHEN 'u' THEN 'unlogged' END AS persistence,   "
      "CASE WHEN c.relrowsecurity THEN 'enabled' END AS \"row security\",   "
      "t.spcname AS tablespace,   "
      "replace(pg_size_pretty(pg_total_relation_size(c.oid)), ' bytes', ' B') AS size,   "
      "CASE WHEN c.reltuples >= 0 THEN c.reltuples::bigint::text END AS \"estimated rows\",   "
      "obj_description(c.oid, 'pg_class') AS comment FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "LEFT JOIN pg_tablespace t ON t.oid = c.reltablespace WHERE c.oid = ";
// System columns have negative numbers and dropped columns keep their pg_attribute row, so both
// are filtered out. The "#" values can therefore have gaps: after dropping the second of three
// columns, 1 and 3 remain.
const char relationColumns[]
    = "SELECT a.attnum AS \"#\", a.attname AS name, format_type(a.atttypid, a.atttypmod) AS type,   "
      "CASE WHEN a.attnotnull THEN 'not null' END AS nullable,   "
      "pg_get_expr(d.adbin, d.adrelid) AS default,   "
      "CASE a.attidentity WHEN 'a' THEN 'always' WHEN 'd' THEN 'by default' END AS identity,   "
      "col_description(a.attrelid, a.attnum) AS comment FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = "
      "a.attrelid AND d.adnum = a.attnum WHERE a.attnum > 0 AND NOT a.attisdropped AND a.attrelid = ";
// A primary key index is also unique, so indisprimary has to be tested first or it would show as
// "unique".
const char relationIndexes[]
    = "SELECT ic.relname AS name,   "
      "CASE WHEN i.indisprimary THEN 'primary key' WHEN i.indisunique THEN 'unique' END AS kind,   "
      "replace(pg_size_pretty(pg_relation_size(i.indexrelid)), ' bytes', ' B') AS size,   "
      "pg_get_indexdef(i.indexrelid) AS definition FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid WHERE "
      "i.indrelid = ";
// Not-null constraints are skipped because the Columns section already marks those columns.
const char relationConstraints[]
    = "SELECT c.conname AS name,   "
      "CASE c.contype WHEN 'p' THEN 'primary key' WHEN 'f' THEN 'foreign key'   "
      "  WHEN 'u' THEN 'unique' WHEN 'c' THEN 'check' WHEN 'x' THEN 'exclude' END AS type,   "
      "pg_get_constraintdef(c.oid) AS definition FROM pg_constraint c WHERE c.contype <> 'n' AND c.conrelid = ";
// tgisinternal hides the triggers the server creates itself, such as those behind foreign keys.
// The replica and always modes both read "enabled" here; triggerOverview tells them apart.
const char relationTriggers[]
    = "SELECT t.tgname AS name,   "
      "CASE t.tgenabled WHEN 'D' THEN 'disabled' ELSE 'enabled' END AS status,   "
      "pg_get_triggerdef(t.oid) AS definition FROM pg_trigger t WHERE NOT t.tgisinternal AND t.tgrelid = ";
// The two expressions are NULL where the policy has no such clause, which leaves an empty cell in
// the table.
const char relationPolicies[]
    = "SELECT p.polname AS name,   "
      "CASE p.polcmd WHEN 'r' THEN 'select' WHEN 'a' THEN 'insert' WHEN 'w' THEN 'update'   "
      "  WHEN 'd' THEN 'delete' ELSE 'all' END AS command,   "
      "CASE WHEN p.polpermissive THEN 'permissive' ELSE 'restrictive' END AS kind,   "
      "pg_get_expr(p.polqual, p.polrelid) AS using,   "
      "pg_get_expr(p.polwithcheck, p.polrelid) AS \"with check\" FROM pg_policy p WHERE p.polrelid = ";
// A comma list of privileges is met by either one; without both, the last value is NULL and its
// line disappears. "owned by" follows the sequence's dependency on a column: deptype 'a' comes
// from serial or OWNED BY, 'i' from an identity column. The sequence is the dependent side, objid,
// and the column is refobjid with refobjsubid.
const char sequenceOverview[]
    = "SELECT c.relname AS name, n.nspname AS schema, pg_get_userbyid(c.relowner) AS owner,   "
      "format_type(s.seqtypid, NULL) AS type, s.seqstart::text AS start,   "
      "s.seqincrement::text AS increment, s.seqmin::text AS minimum,   "
      "s.seqmax::text AS maximum, s.seqcache::text AS cache,   "
      "CASE WHEN s.seqcycle THEN 'yes' ELSE 'no' END AS cycles,   "
      "CASE WHEN has_sequence_privilege(c.oid, 'SELECT, USAGE')   "
      "  THEN pg_sequence_last_value(c.oid)::text END AS \"last value\",   "
      "(SELECT dc.relname || '.' || a.attname FROM pg_depend d   "
      "   "
      "JOIN pg_class dc ON dc.oid = d.refobjid   "
      "   "
      "JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid   "
      " WHERE d.objid = c.oid AND d.classid = 'pg_class'::regclass   "
      "   "
      "AND d.refclassid = 'pg_class'::regclass AND d.deptype IN ('a', 'i')) AS \"owned by\",   "
      "obj_description(c.oid, 'pg_class') AS comment FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_sequence s ON s.seqrelid = c.oid WHERE c.oid = ";
// Serves functions, procedures and aggregates alike. A procedure gets no "returns" line, and "on
// null input" appears just for strict routines.
const char routineOverview[]
    = "SELECT p.proname AS name, n.nspname AS schema, pg_get_userbyid(p.proowner) AS owner,   "
      "l.lanname AS language, pg_get_function_arguments(p.oid) AS arguments,   "
      "CASE WHEN p.prokind <> 'p' THEN pg_get_function_result(p.oid) END AS returns,   "
      "CASE p.provolatile WHEN 'i' THEN 'immutable' WHEN 's' THEN 'stable'   "
      "  ELSE 'volatile' END AS volatility,   "
      "CASE p.proparallel WHEN 's' THEN 'safe' WHEN 'r' THEN 'restricted'   "
      "  ELSE 'unsafe' END AS parallel,   "
      "CASE WHEN p.prosecdef THEN 'definer' ELSE 'invoker' END AS \"security\",   "
      "CASE WHEN p.proisstrict THEN 'strict' END AS \"on null input\",   "
      "p.procost::text AS cost, obj_description(p.oid, 'pg_proc') AS comment FROM pg_proc p JOIN pg_namespace n ON "
      "n.oid = p.pronamespace LEFT JOIN pg_language l ON l.oid = p.prolang WHERE p.oid = ";
// The first of three SELECTs joined into one answer, so its aliases name the columns for the whole
// union. The casts to text give the branches a common type.
const char aggregateTransition[] = "SELECT 'transition function' AS part, a.aggtransfn::regproc::text AS value FROM "
                                   "pg_aggregate a WHERE a.aggfnoid = ";
// The leading blank keeps UNION apart from the oid that around() puts right before it.
// aggregateFinal needs its blank for the same reason.
const char aggregateState[]
    = " UNION ALL SELECT 'state type', format_type(a.aggtranstype, NULL) FROM pg_aggregate a WHERE a.aggfnoid = ";
const char aggregateFinal[]
    = " UNION ALL SELECT 'final function', a.aggfinalfn::regproc::text FROM pg_aggregate a WHERE a.aggfnoid = ";
// One statement for types and domains: properties that belong to a single typtype sit in a CASE
// and come out NULL for the others. A domain over numeric(10,2) shows that as its base type, since
// typtypmod carries the precision.
const char typeOverview[]
    = "SELECT t.typname AS name, n.nspname AS schema, pg_get_userbyid(t.typowner) AS owner,   "
      "CASE t.typtype WHEN 'b' THEN 'base' WHEN 'c' THEN 'composite'   "
      "  WHEN 'd' THEN 'domain' WHEN 'e' THEN 'enum' WHEN 'r' THEN 'range'   "
      "  WHEN 'm' THEN 'multirange' WHEN 'p' THEN 'pseudo' END AS type,   "
      "CASE WHEN t.typtype = 'd' THEN format_type(t.typbasetype, t.typtypmod) END AS \"base type\",   "
      "CASE WHEN t.typtype = 'd' AND t.typnotnull THEN 'not null' END AS nullable,   "
      "t.typdefault AS default,   "
      "CASE WHEN t.typtype = 'r' THEN (SELECT format_type(r.rngsubtype, NULL)   "
      "  FROM pg_range r WHERE r.rngtypid = t.oid) END AS \"subtype\",   "
      "obj_description(t.oid, 'pg_type') AS comment FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace WHERE "
      "t.oid = ";
// Gives no rows unless the type is an enum. The caller orders by enumsortorder, because a value
// added later with BEFORE or AFTER can belong between older ones.
const char typeValues[] = "SELECT e.enumlabel AS label FROM pg_enum e WHERE e.enumtypid = ";
// Looks for the relation whose row type this is, so a type without attributes of its own gives no
// rows.
const char typeAttributes[] = "SELECT a.attnum AS \"#\", a.attname AS name,   "
                              "format_type(a.atttypid, a.atttypmod) AS type FROM pg_attribute a JOIN pg_class c ON "
                              "c.oid = a.attrelid WHERE NOT a.attisdropped AND a.attnum > 0 AND c.reltype = ";
// contypid is set for constraints on domains, whereas those on tables use conrelid.
const char domainConstraints[]
    = "SELECT c.conname AS name, pg_get_constraintdef(c.oid) AS definition FROM pg_constraint c WHERE c.contypid = ";
// A domain's constraint has no table and many constraints reference none. The LEFT JOINs keep the
// row in these cases, with the table or "references" left NULL. The schema is that of the
// constraint itself.
const char constraintOverview[] = "SELECT c.conname AS name, tc.relname AS table, n.nspname AS schema,   "
                                  "CASE c.contype WHEN 'p' THEN 'primary key' WHEN 'f' THEN 'foreign key'   "
                                  "  WHEN 'u' THEN 'unique' WHEN 'c' THEN 'check' WHEN 'x' THEN 'exclude'   "
                                  "  WHEN 'n' THEN 'not null' WHEN 't' THEN 'trigger' END AS type,   "
                                  "CASE WHEN c.condeferrable THEN 'yes' ELSE 'no' END AS deferrable,   "
                                  "CASE WHEN c.convalidated THEN 'yes' ELSE 'no' END AS validated,   "
                                  "ftc.relname AS references, pg_get_constraintdef(c.oid) AS definition,   "
                                  "obj_description(c.oid, 'pg_constraint') AS comment FROM pg_constraint c LEFT JOIN "
                                  "pg_class tc ON tc.oid = c.conrelid LEFT JOIN pg_class ftc ON ftc.oid = c.confrelid "
                                  "LEFT JOIN pg_namespace n ON n.oid = c.connamespace WHERE c.oid = ";
// "state" shows up just for an index that is not valid, as a failed CREATE INDEX CONCURRENTLY
// leaves behind. As in the relation's index list, primary key is tested before unique.
const char indexOverview[]
    = "SELECT ic.relname AS name, n.nspname AS schema,   "
      "pg_get_userbyid(ic.relowner) AS owner, tc.relname AS table,   "
      "am.amname AS method,   "
      "CASE WHEN i.indisprimary THEN 'primary key' WHEN i.indisunique THEN 'unique'   "
      "  ELSE 'non-unique' END AS kind,   "
      "CASE WHEN NOT i.indisvalid THEN 'invalid' END AS state,   "
      "ts.spcname AS tablespace,   "
      "replace(pg_size_pretty(pg_relation_size(ic.oid)), ' bytes', ' B') AS size,   "
      "obj_description(ic.oid, 'pg_class') AS comment FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN "
      "pg_class tc ON tc.oid = i.indrelid JOIN pg_namespace n ON n.oid = ic.relnamespace LEFT JOIN pg_am am ON am.oid "
      "= ic.relam LEFT JOIN pg_tablespace ts ON ts.oid = ic.reltablespace WHERE ic.oid = ";
// An index has its own pg_attribute rows. Passing the attribute number asks pg_get_indexdef for
// that one column or expression instead of the whole statement.
const char indexColumns[] = "SELECT a.attnum AS \"#\", pg_get_indexdef(a.attrelid, a.attnum, true) AS expression FROM "
                            "pg_attribute a WHERE a.attrelid = ";
// tgtype is a set of bits: 1 row, 2 before, 4 insert, 8 delete, 16 update, 32 truncate, 64 instead
// of. "After" has no bit, so it is what remains. For 21 = 16 + 4 + 1 the answer is row, after,
// "insert, update"; concat_ws skips the NULLs, so no stray commas appear.
const char triggerOverview[]
    = "SELECT t.tgname AS name, c.relname AS table, n.nspname AS schema,   "
      "p.proname AS function,   "
      "CASE t.tgenabled WHEN 'D' THEN 'disabled' WHEN 'O' THEN 'enabled'   "
      "  WHEN 'R' THEN 'enabled (replica)' WHEN 'A' THEN 'enabled (always)' END AS status,   "
      "CASE WHEN (t.tgtype & 1) = 1 THEN 'row' ELSE 'statement' END AS \"for each\",   "
      "CASE WHEN (t.tgtype & 2) = 2 THEN 'before' WHEN (t.tgtype & 64) = 64   "
      "  THEN 'instead of' ELSE 'after' END AS timing,   "
      "concat_ws(', ', CASE WHEN (t.tgtype & 4) = 4 THEN 'insert' END,   "
      "  CASE WHEN (t.tgtype & 8) = 8 THEN 'delete' END,   "
      "  CASE WHEN (t.tgtype & 16) = 16 THEN 'update' END,   "
      "  CASE WHEN (t.tgtype & 32) = 32 THEN 'truncate' END) AS events,   "
      "obj_description(t.oid, 'pg_trigger') AS comment FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN "
      "pg_namespace n ON n.oid = c.relnamespace JOIN pg_proc p ON p.oid = t.tgfoid WHERE t.oid = ";
// A policy for PUBLIC stores the single role oid 0. No row in pg_roles has that oid, so it needs
// its own branch; otherwise the names are joined in alphabetical order.
const char policyOverview[]
    = "SELECT p.polname AS name, c.relname AS table, n.nspname AS schema,   "
      "CASE p.polcmd WHEN 'r' THEN 'select' WHEN 'a' THEN 'insert'   "
      "  WHEN 'w' THEN 'update' WHEN 'd' THEN 'delete' ELSE 'all' END AS command,   "
      "CASE WHEN p.polpermissive THEN 'permissive' ELSE 'restrictive' END AS kind,   "
      "CASE WHEN p.polroles = '{0}' THEN 'public'   "
      "  ELSE (SELECT string_agg(r.rolname, ', ' ORDER BY r.rolname) FROM pg_roles r   "
      "   "
      "   "
      "  WHERE r.oid = ANY (p.polroles)) END AS roles,   "
      "pg_get_expr(p.polqual, p.polrelid) AS using,   "
      "pg_get_expr(p.polwithcheck, p.polrelid) AS \"with check\" FROM pg_policy p JOIN pg_class c ON c.oid = "
      "p.polrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE p.oid = ";
// The LEFT JOIN keeps an installed extension in view when the server no longer offers it for
// installation; the default version and description are then missing.
const char extensionOverview[]
    = "SELECT e.extname AS name, e.extversion AS version, n.nspname AS schema,   "
      "pg_get_userbyid(e.extowner) AS owner,   "
      "CASE WHEN e.extrelocatable THEN 'yes' ELSE 'no' END AS relocatable,   "
      "a.default_version AS \"default version\", a.comment AS description FROM pg_extension e JOIN pg_namespace n ON "
      "n.oid = e.extnamespace LEFT JOIN pg_available_extensions a ON a.name = e.extname WHERE e.oid = ";
// deptype 'e' marks the members of an extension. Oids are unique per catalog only, so refclassid
// must be checked along with refobjid, and classid decides how objid is turned into a name.
// Members of other catalogs show their bare oid as the name.
const char extensionObjects[] = "SELECT CASE d.classid WHEN 'pg_class'::regclass THEN 'relation'   "
                                "  WHEN 'pg_proc'::regclass THEN 'routine' WHEN 'pg_type'::regclass THEN 'type'   "
                                "  WHEN 'pg_operator'::regclass THEN 'operator'   "
                                "  WHEN 'pg_cast'::regclass THEN 'cast' ELSE d.classid::regclass::text END AS kind,   "
                                "CASE d.classid WHEN 'pg_class'::regclass THEN d.objid::regclass::text   "
                                "  WHEN 'pg_proc'::regclass THEN d.objid::regproc::text   "
                                "  WHEN 'pg_type'::regclass THEN d.objid::regtype::text   "
                                "  ELSE d.objid::text END AS name FROM pg_depend d WHERE d.deptype = 'e' AND "
                                "d.refclassid = 'pg_extension'::regclass   "
                                "AND d.refobjid = ";
// "scope" appears just for a publication of all tables. Such a publication has no rows in
// pg_publication_rel, so its Tables section comes out empty.
const char publicationOverview[]
    = "SELECT p.pubname AS name, pg_get_userbyid(p.pubowner) AS owner,   "
      "CASE WHEN p.puballtables THEN 'all tables' END AS scope,   "
      "concat_ws(', ', CASE WHEN p.pubinsert THEN 'insert' END,   "
      "  CASE WHEN p.pubupdate THEN 'update' END,   "
      "  CASE WHEN p.pubdelete THEN 'delete' END,   "
      "  CASE WHEN p.pubtruncate THEN 'truncate' END) AS publishes,   "
      "CASE WHEN p.pubviaroot THEN 'yes' ELSE 'no' END AS \"via root\" FROM pg_publication p WHERE p.oid = ";
const char publicationTables[]
    = "SELECT n.nspname AS schema, c.relname AS name FROM pg_publication_rel r JOIN pg_class c ON c.oid = r.prrelid "
      "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE r.prpubid = ";
// evttags is NULL for a trigger without a tag filter, which drops the "tags" line.
const char eventTriggerOverview[] = "SELECT e.evtname AS name, pg_get_userbyid(e.evtowner) AS owner,   "
                                    "e.evtevent AS event, p.proname AS function,   "
                                    "CASE e.evtenabled WHEN 'D' THEN 'disabled' WHEN 'O' THEN 'enabled'   "
                                    "  WHEN 'R' THEN 'enabled (replica)' ELSE 'enabled (always)' END AS status,   "
                                    "array_to_string(e.evttags, ', ') AS tags,   "
                                    "obj_description(e.oid, 'pg_event_trigger') AS comment FROM pg_event_trigger e "
                                    "JOIN pg_proc p ON p.oid = e.evtfoid WHERE e.oid = ";
// A connection limit of -1 means no limit and becomes NULL. pg_roles is a view over pg_authid, and
// comments are stored under the catalog, so shobj_description has to be given 'pg_authid'.
const char roleOverview[] = "SELECT r.rolname AS name,   "
                            "concat_ws(', ', CASE WHEN r.rolsuper THEN 'superuser' END,   "
                            "  CASE WHEN r.rolcanlogin THEN 'login' END,   "
                            "  CASE WHEN r.rolcreatedb THEN 'create databases' END,   "
                            "  CASE WHEN r.rolcreaterole THEN 'create roles' END,   "
                            "  CASE WHEN r.rolreplication THEN 'replication' END,   "
                            "  CASE WHEN r.rolbypassrls THEN 'bypass row security' END) AS attributes,   "
                            "CASE WHEN r.rolinherit THEN 'yes' ELSE 'no' END AS inherits,   "
                            "CASE WHEN r.rolconnlimit >= 0 THEN r.rolconnlimit::text END AS \"connection limit\",   "
                            "r.rolvaliduntil::text AS \"valid until\",   "
                            "shobj_description(r.oid, 'pg_authid') AS comment FROM pg_roles r WHERE r.oid = ";
// Memberships read upwards: the object is the member and the joined row is the group. roleMembers
// swaps the two columns to read downwards, so change them together.
const char roleMemberOf[] = "SELECT g.rolname AS role,   "
                            "CASE WHEN m.admin_option THEN 'with admin option' END AS options FROM pg_auth_members m "
                            "JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = ";
const char roleMembers[] = "SELECT r.rolname AS role,   "
                           "CASE WHEN m.admin_option THEN 'with admin option' END AS options FROM pg_auth_members m "
                           "JOIN pg_roles r ON r.oid = m.member WHERE m.roleid = ";
// pg_tablespace_size raises an error without the needed rights, which would lose the whole
// overview. The CASE repeats the conditions under which it is allowed: CREATE on the tablespace,
// the pg_read_all_stats role, or the current database's default tablespace. Otherwise the size is
// NULL and its line is dropped.
const char tablespaceOverview[]
    = "SELECT t.spcname AS name, pg_get_userbyid(t.spcowner) AS owner,   "
      "pg_tablespace_location(t.oid) AS location,   "
      "CASE WHEN has_tablespace_privilege(t.oid, 'CREATE') OR pg_has_role('pg_read_all_stats', 'USAGE')   "
      "    OR t.oid = (SELECT d.dattablespace FROM pg_database d WHERE d.datname = current_database())   "
      "  THEN replace(pg_size_pretty(pg_tablespace_size(t.oid)), ' bytes', ' B') END AS size,   "
      "array_to_string(t.spcoptions, ', ') AS options,   "
      "shobj_description(t.oid, 'pg_tablespace') AS comment FROM pg_tablespace t WHERE t.oid = ";
// Matches databases that have this as their default tablespace; one that merely keeps some tables
// here is not listed.
const char tablespaceDatabases[] = "SELECT d.datname AS name FROM pg_database d WHERE d.dattablespace = ";

// The oid enters the SQL as plain decimal digits, so it needs no quoting.
QByteArray number(uint oid)
{
    return QByteArray::number(oid);
}

// oid spliced between the pieces: piece, oid, piece, oid, ..., last piece.
QByteArray around(std::initializer_list<const char *> pieces, const QByteArray &oid)
{
    QByteArray sql;
    // Needs at least one piece. The last one is recognised by its address and not its text, so two
    // equal pieces cause no confusion. Pieces A, B, C with oid 42 give A42B42C, and a single piece
    // gets no oid at all.
    const char *const *last = pieces.end() - 1;
    for (const char *const *piece = pieces.begin(); piece != pieces.end(); ++piece) {
        sql += *piece;
        if (piece != last)
            sql += oid;
    }
    return sql;
}

// The statement must end right where the oid belongs, because nothing follows it. objectDetails
// handles this entry apart from the others, so it needs no title.
DetailQuery overview(const char *prefix, const QByteArray &oid)
{
    return { nullptr, prefix + oid, false, false };
}

// The title is the untranslated text and is kept as a pointer, so pass a string literal.
// QT_TRANSLATE_NOOP at the callers marks it for translation, and objectDetails looks it up under
// the same context, "varnhold::catalog". With hideWhenEmpty the section disappears when its answer
// has no rows; without it the headers still show.
DetailQuery section(const char *title, const QByteArray &sql, bool hideWhenEmpty)
{
    return { title, sql, false, hideWhenEmpty };
}

// For statements that answer with one cell of SQL text. It goes to the details' definition instead
// of becoming a table, so it has no title.
DetailQuery definition(const QByteArray &sql)
{
    return { nullptr, sql, true, false };
}

} // namespace

std::vector<DetailQuery> relationDetailQueries(ObjectKind kind, uint oid)
{
    const QByteArray id = number(oid);
    const bool isView = kind == ObjectKind::View || kind == ObjectKind::MaterializedView;
    // The prefixes end before the oid, so a sort order can follow it. ORDER BY 1 means the first
    // selected column, here the column number and the index name; reordering the SELECT list
    // changes the sorting.
    std::vector<DetailQuery> list {
        overview(relationOverview, id),
        section(QT_TRANSLATE_NOOP("varnhold::catalog", "Columns"), relationColumns + id + " ORDER BY 1", false),
        section(QT_TRANSLATE_NOOP("varnhold::catalog", "Indexes"), relationIndexes + id + " ORDER BY 1", isView),
    };
    // Views stop here with their query as the definition. Their Indexes section was made hideable
    // above, since a plain view has none while a materialized view may.
    if (isView) {
        list.push_back(definition("SELECT pg_get_viewdef(" + id + ", true)"));
        return list;
    }
    // Sorts by type, then by name, so constraints of one kind stand together.
    list.push_back(section(QT_TRANSLATE_NOOP("varnhold::catalog", "Constraints"),
                           relationConstraints + id + " ORDER BY 2, 1", false));
    list.push_back(
        section(QT_TRANSLATE_NOOP("varnhold::catalog", "Triggers"), relationTriggers + id + " ORDER BY 1", false));
    // Hidden when empty, unlike Constraints and Triggers, which show for a table even without
    // rows.
    list.push_back(
        section(QT_TRANSLATE_NOOP("varnhold::catalog", "Policies"), relationPolicies + id + " ORDER BY 1", true));
    return list;
}

// The oid may change the text of the statements but not how many there are or their order.
// hasDetails and objectDetails call this with oid 0 and rely on that.
std::vector<DetailQuery> detailQueries(ObjectKind kind, uint oid)
{
    const QByteArray id = number(oid);
    switch (kind) {
    // The parenthesised subquery fits wherever a number would, after "d.oid = " as well as after
    // "s.setdatabase = ".
    case ObjectKind::Database: {
        // 0 is the database the connection is on.
        const QByteArray db
            = oid == 0 ? QByteArray("(SELECT oid FROM pg_database WHERE datname = current_database())") : id;
        return { overview(databaseOverview, db),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Settings"), databaseSettings + db + " ORDER BY 1, 2",
                         true) };
    }
    case ObjectKind::Schema:
        return { overview(schemaOverview, id),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Contents"),
                         around({ schemaContentsA, schemaContentsB, schemaContentsC, schemaContentsD }, id), false) };
    case ObjectKind::Table:
    case ObjectKind::PartitionedTable:
    case ObjectKind::View:
    case ObjectKind::MaterializedView:
    case ObjectKind::ForeignTable:
        return relationDetailQueries(kind, oid);
    case ObjectKind::Sequence:
        return { overview(sequenceOverview, id) };
    // Aggregates have a case of their own because pg_get_functiondef raises an error for them.
    case ObjectKind::Function:
    case ObjectKind::Procedure:
        return { overview(routineOverview, id), definition("SELECT pg_get_functiondef(" + id + ")") };
    // The last piece extends just the final SELECT of the union, so an aggregate without a final
    // function loses that row and keeps the other two.
    case ObjectKind::Aggregate:
        return { overview(routineOverview, id),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Support"),
                         around({ aggregateTransition, aggregateState, aggregateFinal, " AND a.aggfinalfn <> 0" }, id),
                         true) };
    // The three sections are hideable because a type fills at most the one that fits it: an enum
    // has values, a composite type attributes, and a domain may have constraints.
    case ObjectKind::Type:
    case ObjectKind::Domain:
        return {
            overview(typeOverview, id),
            section(QT_TRANSLATE_NOOP("varnhold::catalog", "Values"), typeValues + id + " ORDER BY e.enumsortorder",
                    true),
            section(QT_TRANSLATE_NOOP("varnhold::catalog", "Attributes"), typeAttributes + id + " ORDER BY 1", true),
            section(QT_TRANSLATE_NOOP("varnhold::catalog", "Constraints"), domainConstraints + id + " ORDER BY 1", true)
        };
    case ObjectKind::Constraint:
        return { overview(constraintOverview, id) };
    // The Columns section lists the parts of the index, and the definition gives the complete
    // CREATE INDEX statement.
    case ObjectKind::Index:
        return { overview(indexOverview, id),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Columns"), indexColumns + id + " ORDER BY 1", false),
                 definition("SELECT pg_get_indexdef(" + id + ")") };
    case ObjectKind::Trigger:
        return { overview(triggerOverview, id), definition("SELECT pg_get_triggerdef(" + id + ", true)") };
    case ObjectKind::Policy:
        return { overview(policyOverview, id) };
    case ObjectKind::Extension:
        return { overview(extensionOverview, id),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Objects"), extensionObjects + id + " ORDER BY 1, 2",
                         false) };
    case ObjectKind::Publication:
        return { overview(publicationOverview, id),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Tables"), publicationTables + id + " ORDER BY 1, 2",
                         false) };
    case ObjectKind::EventTrigger:
        return { overview(eventTriggerOverview, id) };
    case ObjectKind::Role:
        return { overview(roleOverview, id),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Member of"), roleMemberOf + id + " ORDER BY 1", true),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Members"), roleMembers + id + " ORDER BY 1", true) };
    case ObjectKind::Tablespace:
        return { overview(tablespaceOverview, id),
                 section(QT_TRANSLATE_NOOP("varnhold::catalog", "Databases"), tablespaceDatabases + id + " ORDER BY 1",
                         true) };
    // A column has no details of its own: the empty list makes hasDetails false. Naming it instead
    // of writing a default lets the compiler warn about a kind without a case.
    case ObjectKind::Column:
        break;
    }
    return {};
}

// Run the texts in this order and keep an answer for each position, since objectDetails matches
// them by index.
std::vector<QByteArray> detailQueryTexts(ObjectKind kind, uint oid)
{
    std::vector<QByteArray> texts;
    for (const DetailQuery &query : detailQueries(kind, oid))
        texts.push_back(query.sql);
    return texts;
}

// Asks just whether the list is empty, so the oid does not matter and no statement is run.
bool hasDetails(ObjectKind kind)
{
    return !detailQueries(kind, 0).empty();
}

// NULL and an empty string look the same to a caller that tests isEmpty(), which overviewSection
// uses to drop both.
QString cellText(const pg::Result &result, int row, int column)
{
    if (result.isNull(row, column))
        return {};
    return QString::fromUtf8(result.value(row, column));
}

// The title must already be translated. The headers come from the result's columns, so an answer
// without rows still gives a table with its headings.
DetailSection sectionFromResult(const QString &title, const pg::Result &result)
{
    DetailSection section;
    section.title = title;
    for (int column = 0; column < result.columns(); ++column)
        section.headers << result.columnName(column);
    for (int row = 0; row < result.rows(); ++row) {
        QStringList cells;
        for (int column = 0; column < result.columns(); ++column)
            cells << cellText(result, row, column);
        section.rows.push_back(cells);
    }
    return section;
}

// Turns the first row on its side, one line per column, with the SQL alias as the property. name
// and schema are optional outputs, written when a column of that name occurs.
DetailSection overviewSection(const pg::Result &result, QString *name, QString *schema)
{
    DetailSection section;
    section.title = QCoreApplication::translate("varnhold::catalog", "Overview");
    section.headers << QCoreApplication::translate("varnhold::catalog", "Property")
                    << QCoreApplication::translate("varnhold::catalog", "Value");
    // Without a row the caller's name and schema stay untouched and the section has just its
    // headers.
    if (result.rows() == 0 || result.columns() == 0)
        return section;
    for (int column = 0; column < result.columns(); ++column) {
        const QString property = result.columnName(column);
        const QString value = cellText(result, 0, column);
        // The comparison is with the alias in the SQL, so renaming "name" or "schema" there would
        // empty the title.
        if (property == QLatin1String("name") && name)
            *name = value;
        else if (property == QLatin1String("schema") && schema)
            *schema = value;
        // Here the CASEs without ELSE take effect: a property that is NULL gets no line.
        if (!value.isEmpty())
            section.rows.push_back({ property, value });
    }
    return section;
}

// Expects the answers to detailQueryTexts for the same kind, in the same order. A statement that
// gave no rows still needs its place, or the later answers would be read as the wrong sections.
ObjectDetails objectDetails(ObjectKind kind, const std::vector<pg::Result> &answers)
{
    ObjectDetails details;
    details.kindName = objectKindName(kind);
    // No overview row means there is no object to describe, so just the kind name is returned.
    if (answers.empty() || answers.front().rows() == 0)
        return details;
    QString name;
    QString schema;
    details.overview = overviewSection(answers.front(), &name, &schema);
    // These report the schema of their table or objects, not of their name.
    const bool bareName = kind == ObjectKind::Constraint || kind == ObjectKind::Trigger || kind == ObjectKind::Policy
        || kind == ObjectKind::Extension;
    // A table orders in schema public is titled public.orders. A database or role has no schema in
    // its overview, so its name stands alone.
    details.title = schema.isEmpty() || bareName ? name : schema + QLatin1Char('.') + name;

    // Needed for the titles and flags, not the SQL, so oid 0 does as well as the real one.
    const std::vector<DetailQuery> queries = detailQueries(kind, 0);
    // Starts at 1 because the overview is already done. The double bound copes with fewer answers
    // than statements: the remaining sections are left out.
    for (size_t i = 1; i < queries.size() && i < answers.size(); ++i) {
        const DetailQuery &query = queries[i];
        const pg::Result &answer = answers[i];
        if (query.isDefinition) {
            // With no rows the definition stays as it was, and no section is added in either case.
            if (answer.rows() > 0)
                details.definition = cellText(answer, 0, 0);
            continue;
        }
        if (query.hideWhenEmpty && answer.rows() == 0)
            continue;
        details.sections.push_back(
            sectionFromResult(QCoreApplication::translate("varnhold::catalog", query.title), answer));
    }
    return details;
}

} // namespace varnhold::catalog
