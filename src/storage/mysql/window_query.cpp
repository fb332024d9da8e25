#include "storage/mysql/window_query.h"

#include <fmt/format.h>

#include "storage/mysql/record_io.h"

namespace mysqlds {
namespace {

// The rows strictly after the start in (location_time, id) order, NULL times first in
// ascending order and last in descending order, as ORDER BY places them. Each branch is a
// range of the index.
std::string KeysetCondition(const KeysetStart& after, bool desc, WindowStatement* st) {
  const char* cmp = desc ? "<" : ">";
  auto text = [st](const std::string& s) {
    st->params.push_back(Param::Text(st->texts.emplace_back(s)));
  };
  if (!after.time) {
    text(after.id);
    if (desc) return std::string(" AND (`location_time` IS NULL AND `id` < ?)");
    return " AND (`location_time` IS NOT NULL OR (`location_time` IS NULL AND `id` > ?))";
  }
  text(*after.time);
  text(*after.time);
  text(after.id);
  std::string cond =
      fmt::format(" AND (`location_time` {0} ? OR (`location_time` = ? AND `id` {0} ?)", cmp);
  if (desc) cond += " OR `location_time` IS NULL";
  return cond + ")";
}

}  // namespace

void BuildWindowStatement(const TableDef& table, const dto::GetDto& query,
                          const std::optional<KeysetStart>& after, WindowStatement* out) {
  WindowStatement& st = *out;
  const bool ordered = query.Ordered();
  const bool one_device = !query.Device().empty();
  st.sql = "SELECT " + ColumnList(table) + " FROM " + Quoted(table.name);
  // The ordered walk is the index's own order: forcing it keeps a wide window from a sort.
  // One device's reports lie together in the device index, in the same order.
  const size_t index = one_device ? 1 : 0;
  if ((ordered || one_device) && table.indexes.size() > index) {
    st.sql += " FORCE INDEX (" + Quoted(table.indexes[index].name) + ")";
  }
  st.sql += " WHERE 1=1";
  if (one_device) {
    st.sql += " AND `device_id` = ?";
    st.params.push_back(Param::Text(st.texts.emplace_back(query.Device())));
  }
  if (query.StartTime) {
    st.sql += " AND location_time >= ?";
    st.params.push_back(Param::Text(st.texts.emplace_back(query.StartTime->String())));
  }
  if (query.EndTime) {
    st.sql += " AND location_time <= ?";
    st.params.push_back(Param::Text(st.texts.emplace_back(query.EndTime->String())));
  }
  if (!ordered) return;
  const bool desc = query.Descending();
  if (after) st.sql += KeysetCondition(*after, desc, &st);
  st.sql += desc ? " ORDER BY `location_time` DESC, `id` DESC" : " ORDER BY `location_time`, `id`";
  if (query.Limit) {
    st.sql += " LIMIT ?";
    st.params.push_back(Param::Int(*query.Limit));
  }
}

std::string KeysetLookupSql(const TableDef& table) {
  return "SELECT `location_time` FROM " + Quoted(table.name) + " WHERE `id` = ? LIMIT 1";
}

}  // namespace mysqlds
