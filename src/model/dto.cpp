/*
 * Checks a location query's paging members, limit before order; absent ones pass, and order is
 * case-sensitive, so "DESC" is refused.
 */
#include "model/dto.h"

#include <fmt/format.h>

namespace dto {

util::Error CheckPaging(const GetDto& query) {
  if (query.Limit && (*query.Limit < 1 || *query.Limit > GetDto::kMaxLimit)) {
    return util::Error::Make(fmt::format("limit 必须在 1 到 {} 之间", GetDto::kMaxLimit));
  }
  if (query.Order && *query.Order != "asc" && *query.Order != "desc") {
    return util::Error::Make("order 只能是 asc 或 desc");
  }
  return {};
}

}  // namespace dto
