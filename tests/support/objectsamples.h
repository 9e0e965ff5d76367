/*
 * Holds a fixed table that pairs each sample's object kind with a display name and a query for its
 * oid. Callers go through one accessor and run the query themselves on a database where the
 * fixture is loaded. Most queries cast a schema-qualified name to a reg type, the others search a
 * system catalog by name.
 */
#pragma once

#include "connections/objectkind.h"

#include <QByteArray>

#include <vector>

// One object of each kind in the fixture objectkinds.sql, and the statement that
// finds its oid (run as the superuser: a plain role may not see them all).
namespace varnhold::test {

struct ObjectSample
{
    // Not a unique key: Type appears three times, for an enum, a composite and a range type.
    catalog::ObjectKind kind;
    // Distinct for each entry, so it can tell apart samples that share a kind.
    const char *name;
    // The two forms fail differently when the object is absent: a cast such as regclass raises an
    // error, while a catalog search returns no rows. Constraint, trigger and policy names are not
    // unique across a database, so a second object with the same name would add a row.
    QByteArray oidSql;
};

// The list is built on the first call and shared by all later ones, so the reference stays valid
// until the program's static objects are destroyed.
inline const std::vector<ObjectSample> &objectSamples()
{
    static const std::vector<ObjectSample> list {
        { catalog::ObjectKind::Database, "current database", "SELECT 0" },
        { catalog::ObjectKind::Schema, "schema", "SELECT 'kinds'::regnamespace::oid" },
        { catalog::ObjectKind::Table, "table", "SELECT 'kinds.orders'::regclass::oid" },
        { catalog::ObjectKind::PartitionedTable, "partitioned table", "SELECT 'kinds.measurements'::regclass::oid" },
        { catalog::ObjectKind::View, "view", "SELECT 'kinds.big_orders'::regclass::oid" },
        { catalog::ObjectKind::MaterializedView, "materialized view", "SELECT 'kinds.order_totals'::regclass::oid" },
        { catalog::ObjectKind::ForeignTable, "foreign table", "SELECT 'kinds.remote_items'::regclass::oid" },
        { catalog::ObjectKind::Sequence, "sequence", "SELECT 'kinds.invoice_numbers'::regclass::oid" },
        { catalog::ObjectKind::Function, "function", "SELECT 'kinds.add_one(integer)'::regprocedure::oid" },
        { catalog::ObjectKind::Procedure, "procedure", "SELECT 'kinds.archive_orders()'::regprocedure::oid" },
        { catalog::ObjectKind::Aggregate, "aggregate", "SELECT 'kinds.total(integer)'::regprocedure::oid" },
        { catalog::ObjectKind::Type, "enum type", "SELECT 'kinds.mood'::regtype::oid" },
        { catalog::ObjectKind::Type, "composite type", "SELECT 'kinds.address'::regtype::oid" },
        { catalog::ObjectKind::Type, "range type", "SELECT 'kinds.price_range'::regtype::oid" },
        { catalog::ObjectKind::Domain, "domain", "SELECT 'kinds.percent'::regtype::oid" },
        { catalog::ObjectKind::Constraint, "constraint",
          "SELECT oid FROM pg_constraint WHERE conname = 'positive_amount'" },
        { catalog::ObjectKind::Index, "index", "SELECT 'kinds.orders_by_customer'::regclass::oid" },
        { catalog::ObjectKind::Trigger, "trigger", "SELECT oid FROM pg_trigger WHERE tgname = 'orders_touch'" },
        { catalog::ObjectKind::Policy, "policy", "SELECT oid FROM pg_policy WHERE polname = 'orders_read'" },
        { catalog::ObjectKind::Extension, "extension",
          "SELECT oid FROM pg_extension WHERE extname = 'pg_stat_statements'" },
        { catalog::ObjectKind::Publication, "publication",
          "SELECT oid FROM pg_publication WHERE pubname = 'kinds_pub'" },
        { catalog::ObjectKind::EventTrigger, "event trigger",
          "SELECT oid FROM pg_event_trigger WHERE evtname = 'kinds_ddl_log'" },
        { catalog::ObjectKind::Role, "role", "SELECT oid FROM pg_roles WHERE rolname = current_user" },
        { catalog::ObjectKind::Tablespace, "tablespace", "SELECT oid FROM pg_tablespace WHERE spcname = 'pg_default'" },
    };
    return list;
}

} // namespace varnhold::test
