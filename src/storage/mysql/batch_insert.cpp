#include "storage/mysql/batch_insert.h"

#include <deque>
#include <mutex>
#include <span>
#include <unordered_map>

#include "storage/mysql/datasource.h"
#include "storage/mysql/record_io.h"

namespace mysqlds {
namespace {

// The statement for rows rows, made once per shape.
const std::string& LocationInsert(size_t rows) {
  static std::mutex mu;
  static std::unordered_map<size_t, std::string> made;
  std::lock_guard<std::mutex> lock(mu);
  auto [it, fresh] = made.try_emplace(rows);
  if (fresh) it->second = MultiRowInsertSql(LocationTable(), rows);
  return it->second;
}

}  // namespace

std::vector<size_t> BatchChunks(size_t n) {
  std::vector<size_t> chunks(n / kBatchRows, kBatchRows);
  n %= kBatchRows;
  for (size_t bit = size_t{1} << 6; bit > 0; bit >>= 1) {
    if (n & bit) chunks.push_back(bit);
  }
  return chunks;
}

std::string MultiRowInsertSql(const TableDef& table, size_t rows) {
  std::string group = "(";
  for (size_t i = 0; i < table.columns.size(); ++i) group += i == 0 ? "?" : ", ?";
  group += ")";
  std::string sql = "INSERT INTO " + Quoted(table.name) + " (" + ColumnList(table) + ") VALUES ";
  sql.reserve(sql.size() + rows * (group.size() + 2));
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += group;
  }
  return sql;
}

util::Error DataSource::RecordLocations(std::span<const model::LocationRecord> records) {
  if (records.empty()) return {};
  std::deque<std::string> texts;
  std::vector<Param> params;
  params.reserve(records.size() * LocationTable().columns.size());
  for (const model::LocationRecord& r : records) {
    std::vector<Param> row = RecordParams(r, &texts);
    params.insert(params.end(), row.begin(), row.end());
  }
  const std::vector<size_t> chunks = BatchChunks(records.size());
  const size_t width = LocationTable().columns.size();
  // One statement is a transaction of its own: the round trips of BEGIN and COMMIT are saved.
  if (chunks.size() == 1) {
    return OnPrimary("record_locations", [&](Connection& conn) {
      return conn.Execute(LocationInsert(chunks[0]), params);
    });
  }
  return OnPrimary("record_locations", [&](Connection& conn) -> util::Error {
    util::Error err = conn.ExecText("START TRANSACTION");
    size_t at = 0;
    for (size_t i = 0; !err && i < chunks.size(); ++i) {
      std::span<const Param> part(params.data() + at * width, chunks[i] * width);
      err = conn.Execute(LocationInsert(chunks[i]), part);
      at += chunks[i];
    }
    if (!err) {
      err = conn.ExecText("COMMIT");
      if (err && conn.Lost()) return err;  // the commit's fate is unknown: never again
    }
    if (!err) return {};
    if (conn.Lost()) {
      // The server drops an uncommitted transaction with its connection, so the batch may
      // run once more on another one.
      conn.ResetUse();
    } else if (conn.ExecText("ROLLBACK")) {
      conn.Discard();
    }
    return err;
  });
}

}  // namespace mysqlds
