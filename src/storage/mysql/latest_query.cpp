/*
 * Finds the newest report of one device, or of every device that has an id. One device takes a
 * single ordered lookup. For all of them, a grouped query gives each device's newest time,
 * FindStoredReports turns those pairs of device and time into full records, and devices without
 * any time fall back to the single lookup. The steps of one run share the connection OnPrimary
 * lends, and the result is ordered by device id.
 */
#include "storage/mysql/latest_query.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "storage/mysql/datasource.h"
#include "storage/mysql/record_io.h"
#include "storage/mysql/resend.h"

namespace mysqlds {
namespace {

// Picked by position: reordering the table's indexes changes which one both statements force, and
// at() throws when there are fewer than two.
const std::string& DeviceIndex(const TableDef& table) { return table.indexes.at(1).name; }

// One device's newest report into *out, when it has one.
util::Error NewestOfDevice(Connection& conn, std::string_view device,
                           std::vector<model::LocationRecord>* out) {
  static const std::string kSql = NewestOfDeviceSql(LocationTable());
  RowBuffer row(ColumnKinds(LocationTable()));
  const Param params[] = {Param::Text(device)};
  return conn.Query(kSql, params, row, [&] {
    model::LocationRecord r;
    if (util::Error e = RecordFromRow(row, LocationTable(), &r)) return e;
    out->push_back(std::move(r));
    return util::Error();
  });
}

}  // namespace

std::string DeviceTimesSql(const TableDef& table) {
  return "SELECT `device_id`, MAX(`location_time`) FROM " + Quoted(table.name) + " FORCE INDEX (" +
         Quoted(DeviceIndex(table)) + ") WHERE `device_id` IS NOT NULL GROUP BY `device_id`";
}

std::string NewestOfDeviceSql(const TableDef& table) {
  // MySQL sorts NULL last in descending order, so a report with a time wins over one without;
  // among equal or missing times the highest id wins.
  return "SELECT " + ColumnList(table) + " FROM " + Quoted(table.name) + " FORCE INDEX (" +
         Quoted(DeviceIndex(table)) +
         ") WHERE `device_id` = ? ORDER BY `location_time` DESC, `id` DESC LIMIT 1";
}

util::Error DataSource::GetLatestLocations(std::string_view device,
                                           std::vector<model::LocationRecord>* out) {
  out->clear();
  if (!device.empty()) {
    return OnPrimary("latest_locations", [&](Connection& conn) {
      out->clear();
      return NewestOfDevice(conn, device, out);
    });
  }
  static const std::string kTimes = DeviceTimesSql(LocationTable());
  util::Error err = OnPrimary("latest_locations", [&](Connection& conn) -> util::Error {
    // OnPrimary may run this twice, so records left by a failed first run must go.
    out->clear();
    // The newest time of each device; a device whose reports all lack a time has NULL.
    std::vector<ResendKey> points;
    std::vector<std::string> untimed;
    static const ColumnKind kKinds[] = {ColumnKind::kText, ColumnKind::kTime};
    RowBuffer row(kKinds);
    util::Error e = conn.QueryPlannedAfresh(kTimes, {}, row, [&] {
      std::string id(row.Bytes(0));
      if (row.IsNull(1)) {
        untimed.push_back(std::move(id));
      } else {
        const MYSQL_TIME& t = row.Time(1);
        // Zero padding gives the key a fixed form: 5 March 2024, 7:08:09 becomes 2024-03-05
        // 07:08:09.
        points.emplace_back(std::move(id),
                            fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month,
                                        t.day, t.hour, t.minute, t.second));
      }
      return util::Error();
    });
    if (e) return e;
    // A device has one report at a time, so each point is that device's newest report.
    std::map<ResendKey, model::LocationRecord> found;
    if (util::Error f = FindStoredReports(conn, points, &found)) return f;
    for (auto& [key, record] : found) out->push_back(std::move(record));
    for (const std::string& id : untimed) {
      if (util::Error f = NewestOfDevice(conn, id, out)) return f;
    }
    std::sort(out->begin(), out->end(),
              [](const model::LocationRecord& a, const model::LocationRecord& b) {
                return a.DeviceId < b.DeviceId;
              });
    return {};
  });
  // A failure in a later step can leave records already added, so the caller gets none rather than
  // some.
  if (err) out->clear();
  return err;
}

}  // namespace mysqlds
