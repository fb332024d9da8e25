// The serialisation of bot type adds across every connection, process, instance and cluster
// node that uses one database: each add writes the single row of the helper table
// bot_type_guard inside its transaction. On one server the row's lock makes a second add
// wait until the first has committed; on a Galera cluster, where locks are local to a node,
// the write sets of concurrent adds on different nodes share that row, so all but one roll
// back with a deadlock error, and the add runs again in a fresh transaction that sees what
// the winner stored. One row for all names serialises names that are equal only under the
// column's collation as well.
#pragma once

#include <functional>

#include "storage/mysql/connection.h"
#include "storage/mysql/schema.h"
#include "util/error.h"

namespace mysqlds {

// The helper table, created by the table synchronisation beside the records' tables.
const TableDef& AddGuardTable();

// Runs body in a transaction that holds the guard and commits when body succeeds; rolls
// back and returns body's error otherwise. A transaction that lost to a concurrent add on
// another node runs again (a few times at most).
util::Error RunGuardedAdd(Connection& conn, const std::function<util::Error()>& body);

}  // namespace mysqlds
