#include "storage/mysql/record_io.h"

#include <fmt/format.h>

#include "model/bot_type.h"
#include "model/location_record.h"

namespace mysqlds {

std::string DatetimeText(const util::Time& t) {
  absl::CivilSecond c = absl::ToCivilSecond(t.Instant(), util::ShanghaiZone());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year(), c.month(), c.day(), c.hour(),
                     c.minute(), c.second());
}

util::Time TimeFromDatetime(const MYSQL_TIME& v) {
  if (v.year == 0 && v.month == 0 && v.day == 0) return {};
  if (v.year == 1 && v.month == 1 && v.day == 1 && v.hour == 0 && v.minute == 0 && v.second == 0) {
    return {};
  }
  absl::CivilSecond civil(v.year, v.month, v.day, v.hour, v.minute, v.second);
  return util::Time(absl::FromCivil(civil, util::ShanghaiZone()), true);
}

util::Error BoolFromBits(std::string_view bytes, std::string_view column, bool* out) {
  unsigned long long value = 0;
  for (unsigned char b : bytes) {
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
