/*
 * Looks up already stored location records by device and time. The keys are cut into chunks, each
 * chunk runs one SELECT whose text is cached by its number of keys, and each fetched row is
 * decoded, keyed again from its own values and put into the caller's map.
 */
#include "storage/mysql/resend.h"

#include <mysqld_error.h>

#include "storage/mysql/batch_insert.h"
#include "storage/mysql/record_io.h"
#include "storage/mysql/statement_shapes.h"

namespace mysqlds {
namespace {

// "SELECT ... WHERE (`device_id` = ? AND `location_time` = ?) OR ..." for keys keys, each
// branch a point of the unique index (the table's last); made once per shape.
const std::string& FindSql(size_t keys) {
  static StatementShapes shapes([](size_t n) {
    const TableDef& table = LocationTable();
    std::string sql = "SELECT " + ColumnList(table) + " FROM " + Quoted(table.name) +
                      " FORCE INDEX (" + Quoted(table.indexes.back().name) + ") WHERE ";
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) sql += " OR ";
      sql += "(`device_id` = ? AND `location_time` = ?)";
    }
    return sql;
  });
  return shapes.For(keys);
}

}  // namespace

ResendKey ResendKeyOf(const model::LocationRecord& record) {
  return {record.DeviceId, DatetimeText(record.LocationTime)};
}

bool LostRace(const Connection& conn) { return conn.LastErrorCode() == ER_LOCK_DEADLOCK; }

util::Error FindStoredReports(Connection& conn, std::span<const ResendKey> keys,
                              std::map<ResendKey, model::LocationRecord>* out) {
  RowBuffer row(ColumnKinds(LocationTable()));
  size_t at = 0;
  for (size_t chunk : BatchChunks(keys.size())) {
    std::vector<Param> params;
    params.reserve(chunk * 2);
    // Two parameters per key, device first and then time, in the order of the placeholders in
    // FindSql: a chunk of 3 keys binds 6 texts.
    for (size_t i = at; i < at + chunk; ++i) {
      params.push_back(Param::Text(keys[i].first));
      params.push_back(Param::Text(keys[i].second));
    }
    at += chunk;
    util::Error err = conn.Query(FindSql(chunk), params, row, [&] {
      model::LocationRecord stored;
      if (util::Error e = RecordFromRow(row, LocationTable(), &stored)) return e;
      // The key is built from the record before the record is moved into the map. It equals the
      // caller's key because both times pass through DatetimeText, which drops the fraction.
      ResendKey key = ResendKeyOf(stored);
      out->emplace(std::move(key), std::move(stored));
      return util::Error();
    });
    // Records found by earlier chunks stay in *out when a later one fails.
    if (err) return err;
  }
  return {};
}

}  // namespace mysqlds
