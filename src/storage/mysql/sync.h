// Table synchronisation: brings the tables of the connection's database up to the records'
// tables without ever deleting a row, a table or a column (missing tables are created,
// missing columns added, shorter VARCHARs widened, the indexes a record declares built and
// kept, every other non-primary index dropped; other differences only give a warning
// notice).
#pragma once

#include <span>
#include <string_view>

#include "storage/mysql/connection.h"
#include "storage/mysql/schema.h"
#include "util/error.h"

namespace mysqlds {

// Synchronises the tables in order; the first failing statement ends it with its error.
// charset, when not empty, is the default character set of created tables.
util::Error SyncTables(Connection& conn, std::span<const TableDef> tables,
                       std::string_view charset);

}  // namespace mysqlds
