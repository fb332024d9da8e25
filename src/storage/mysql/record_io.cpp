/*
 * Converts between MySQL column values and the program's types, and turns table definitions into
 * the column lists and kinds that statements and row buffers need. Times are written and read as
 * Shanghai wall-clock time in whole seconds. Reading goes through a cache of one hour per thread,
 * which spares most rows of a query the time zone lookup.
 */
#include "storage/mysql/record_io.h"

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <fmt/format.h>

#include "model/bot_type.h"
#include "model/location_record.h"

namespace mysqlds {

std::string DatetimeText(const util::Time& t) {
  absl::CivilSecond c = absl::ToCivilSecond(t.Instant(), util::ShanghaiZone());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year(), c.month(), c.day(), c.hour(),
                     c.minute(), c.second());
}

namespace {

// The instant of the start of one Shanghai wall-clock hour, when every second of that hour
// has exactly one instant (no change of offset within it), so that its other seconds
// follow by addition. The rows of a query mostly fall in a few hours.
struct HourStart {
  bool filled = false;
  unsigned year = 0, month = 0, day = 0, hour = 0;
  bool unique = false;
  absl::Time instant;
};

const HourStart& ShanghaiHour(const MYSQL_TIME& v) {
  // One per thread, so no lock is needed; the reference returned is good until the next call on
  // the same thread.
  thread_local HourStart last;
  if (last.filled && last.year == v.year && last.month == v.month && last.day == v.day &&
      last.hour == v.hour) {
    return last;
  }
  const absl::CivilSecond start(v.year, v.month, v.day, v.hour, 0, 0);
  const absl::TimeZone::TimeInfo first = util::ShanghaiZone().At(start);
  // The last second of the hour. An offset change inside the hour makes an end ambiguous or the
  // distance differ from 3599 seconds.
  const absl::TimeZone::TimeInfo end = util::ShanghaiZone().At(start + 3599);
  last = HourStart{true,
                   v.year,
                   v.month,
                   v.day,
                   v.hour,
                   first.kind == absl::TimeZone::TimeInfo::UNIQUE &&
                       end.kind == absl::TimeZone::TimeInfo::UNIQUE &&
                       end.pre - first.pre == absl::Seconds(3599),
                   first.pre};
  return last;
}

}  // namespace

util::Time TimeFromDatetime(const MYSQL_TIME& v) {
  // MySQL's zero date, and below it the first second of year 1, both become the default Time.
  if (v.year == 0 && v.month == 0 && v.day == 0) return {};
  if (v.year == 1 && v.month == 1 && v.day == 1 && v.hour == 0 && v.minute == 0 && v.second == 0) {
    return {};
  }
  if (v.minute < 60 && v.second < 60) {
    const HourStart& hour = ShanghaiHour(v);
    if (hour.unique) {
      // For 10:20:30 this adds 1230 seconds to the instant of 10:00:00.
      return util::Time(hour.instant + absl::Seconds(v.minute * 60 + v.second), true);
    }
  }
  absl::CivilSecond civil(v.year, v.month, v.day, v.hour, v.minute, v.second);
  return util::Time(absl::FromCivil(civil, util::ShanghaiZone()), true);
}

util::Error BoolFromBits(std::string_view bytes, std::string_view column, bool* out) {
  unsigned long long value = 0;
  for (unsigned char b : bytes) {
    // Stops before the shift can overflow: a 1 followed by eight zero bytes would otherwise wrap
    // to 0 and read as false. Leading zeros do no harm: 00 01 is true, 01 00 is 256 and fails, and
    // no bytes at all give false.
    if (value > 0xFF) {
      value = 2;
      break;
    }
    value = (value << 8) | b;
  }
  if (value > 1) {
    return util::Error::Make(fmt::format("字段 {} 的值 {} 无法转换为布尔值", column, value));
  }
  *out = value == 1;
  return {};
}

const TableDef& BotTypeTable() {
  static const TableDef kTable = TableOf<model::BotType>();
  return kTable;
}

const TableDef& LocationTable() {
  static const TableDef kTable = TableOf<model::LocationRecord>();
  return kTable;
}

// Same order as ColumnList, so kind i describes column i of a SELECT built from that list.
std::vector<ColumnKind> ColumnKinds(const TableDef& table) {
  std::vector<ColumnKind> kinds;
  for (const ColumnDef& c : table.columns) kinds.push_back(c.kind);
  return kinds;
}

std::string ColumnList(const TableDef& table) {
  std::string out;
  for (const ColumnDef& c : table.columns) {
    if (!out.empty()) out += ", ";
    out += Quoted(c.name);
  }
  return out;
}

}  // namespace mysqlds
