// Multi-row INSERTs of location records: a batch is cut into statements of kBatchRows rows
// and, for the rest, of powers of two, so that each connection prepares at most a few
// statement shapes whatever the batch sizes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "storage/mysql/schema.h"

namespace mysqlds {

inline constexpr size_t kBatchRows = 100;

// The row counts of the statements for a batch of n rows, largest first: 250 -> 100, 100,
// 32, 16, 2.
std::vector<size_t> BatchChunks(size_t n);

// "INSERT INTO `t` (`a`, ...) VALUES (?, ...), (?, ...)" with rows row groups.
std::string MultiRowInsertSql(const TableDef& table, size_t rows);

}  // namespace mysqlds
