// The statement of a read of the location log over a time window. Without paging members
// it is the plain window SELECT; with any of them it walks the (location_time, id) index
// in the asked direction, strictly after a given record (keyset), at most Limit rows.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "model/dto.h"
#include "storage/mysql/bind.h"
#include "storage/mysql/schema.h"

namespace mysqlds {

// Where the record named by afterId stands: its location_time as the server's text, or
// nothing when that time is NULL; and its id.
struct KeysetStart {
  std::optional<std::string> time;
  std::string id;
};

struct WindowStatement {
  std::string sql;
  std::vector<Param> params;  // refer to texts
  std::deque<std::string> texts;
};

// Fills *out (empty before) with the statement for query over table (whose first index is
// the (location_time, id) one and whose second leads with device_id, then location_time);
// after is where the walk continues, when query names a record. The parameters refer to
// out->texts, so *out stays where it is.
void BuildWindowStatement(const TableDef& table, const dto::GetDto& query,
                          const std::optional<KeysetStart>& after, WindowStatement* out);

// "SELECT `location_time` FROM table WHERE `id` = ? LIMIT 1": the place of afterId.
std::string KeysetLookupSql(const TableDef& table);

}  // namespace mysqlds
