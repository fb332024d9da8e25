#include "storage/mysql/batch_insert.h"

#include <mysqld_error.h>

#include <deque>
#include <map>
#include <span>

#include "storage/mysql/datasource.h"
#include "storage/mysql/record_io.h"
#include "storage/mysql/resend.h"
#include "storage/mysql/retry_pause.h"
#include "storage/mysql/statement_shapes.h"

namespace mysqlds {
namespace {

// The statement for rows rows, made once per shape.
const std::string& LocationInsert(size_t rows) {
  static StatementShapes shapes([](size_t n) { return MultiRowInsertSql(LocationTable(), n); });
  return shapes.For(rows);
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

namespace {

// Inserts the rows in one statement, or in one transaction of several; *code is the error
// number of the statement that failed.
util::Error InsertRows(Connection& conn, std::span<const Param> params, size_t rows,
                       unsigned* code) {
  const std::vector<size_t> chunks = BatchChunks(rows);
  const size_t width = LocationTable().columns.size();
  // One statement is a transaction of its own: the round trips of BEGIN and COMMIT are saved.
  if (chunks.size() == 1) {
    util::Error err = conn.Execute(LocationInsert(chunks[0]), params);
    *code = conn.LastErrorCode();
    return err;
  }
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
  *code = conn.LastErrorCode();
  if (conn.Lost()) {
    // The server drops an uncommitted transaction with its connection, so the batch may
    // run once more on another one.
    conn.ResetUse();
  } else if (conn.ExecText("ROLLBACK")) {
    conn.Discard();
  }
  return err;
}

// Which elements of a batch repeat an earlier one: first[i] is the index of the first
// element with i's key (i itself for a first one or one without a key).
std::vector<size_t> FirstOfKey(std::span<const model::LocationRecord> records,
                               std::vector<ResendKey>* keys) {
  std::vector<size_t> first(records.size());
  std::map<ResendKey, size_t> seen;
  for (size_t i = 0; i < records.size(); ++i) {
    first[i] = i;
    if (!database::HasResendKey(records[i])) continue;
    ResendKey key = ResendKeyOf(records[i]);
    auto [it, fresh] = seen.try_emplace(key, i);
    if (fresh) {
      keys->push_back(std::move(key));
    } else {
      first[i] = it->second;
    }
  }
  return first;
}

}  // namespace

util::Error DataSource::RecordLocations(std::span<const model::LocationRecord> records,
                                        std::vector<database::StoreOutcome>* outcomes) {
  outcomes->assign(records.size(), {});
  if (records.empty()) return {};
  std::vector<ResendKey> keys;
  const std::vector<size_t> first = FirstOfKey(records, &keys);
  std::deque<std::string> texts;
  std::vector<std::vector<Param>> row_params;
  row_params.reserve(records.size());
  for (const model::LocationRecord& r : records) row_params.push_back(RecordParams(r, &texts));

  return OnPrimary("record_locations", [&](Connection& conn) -> util::Error {
    for (int attempt = 1;; ++attempt) {
      // The stored reports that elements repeat; none to look for without keys.
      std::map<ResendKey, model::LocationRecord> stored;
      if (!keys.empty()) {
        if (util::Error err = FindStoredReports(conn, keys, &stored)) return err;
      }
      std::vector<Param> params;
      size_t rows = 0;
      for (size_t i = 0; i < records.size(); ++i) {
        database::StoreOutcome& out = (*outcomes)[i];
        out = {};
        if (first[i] == i && database::HasResendKey(records[i])) {
          auto it = stored.find(ResendKeyOf(records[i]));
          if (it != stored.end()) out = {true, it->second};
        }
        if (first[i] != i) {
          const database::StoreOutcome& earlier = (*outcomes)[first[i]];
          out = {true, earlier.repeat ? earlier.stored : records[first[i]]};
        }
        if (out.repeat) continue;
        params.insert(params.end(), row_params[i].begin(), row_params[i].end());
        ++rows;
      }
      if (rows == 0) return {};
      unsigned code = 0;
      util::Error err = InsertRows(conn, params, rows, &code);
      if (!err) return {};
      // A report stored meanwhile by another request, so that the newcomers are found, or a
      // lost race (a deadlock, or a certification conflict on a cluster), which rolled the
      // transaction back: all again.
      const bool raced =
          !conn.Lost() && (code == ER_LOCK_DEADLOCK || (!keys.empty() && code == ER_DUP_ENTRY));
      if (!raced || attempt >= kResendAttempts) return err;
      if (code == ER_LOCK_DEADLOCK) PauseBeforeRetry(attempt);
    }
  });
}

}  // namespace mysqlds
