// The lease of the location log's retention: the single row of the helper table
// retention_lease names the process that may delete old reports and until when (server
// time, in seconds since the epoch). Taking and renewing it are conditional updates of that
// row, so that on one server the row's lock orders them and on a Galera cluster the
// certification of concurrent changes on different nodes lets one through and rolls the
// others back: no two processes anywhere hold it at once, and a holder that died stops
// holding it when its time runs out.
#pragma once

#include <string>

#include "storage/mysql/schema.h"

namespace mysqlds {

// The helper table, created by the table synchronisation beside the records' tables.
const TableDef& RetentionLeaseTable();

// The deletion of one batch: the oldest reports before the cut-off (parameters: cut-off text,
// row limit), walked by the owned (location_time, id) index.
const std::string& RetentionDeleteSql();

}  // namespace mysqlds
