// Record values to statement parameters and result rows back to records. Texts, numbers and
// booleans (1/0) are written as they are; a zero Time as NULL, any other as its wall-clock
// time in Asia/Shanghai without fraction. Reading: NULL leaves the zero value, a DATETIME is
// Asia/Shanghai wall-clock time (0000-00-00 and 0001-01-01 00:00:00 are the zero Time), a
// BIT(1) byte 1 is true and 0 false.
#pragma once

#include <mysql.h>

#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "storage/mysql/bind.h"
#include "storage/mysql/schema.h"
#include "util/error.h"
#include "util/time.h"

namespace mysqlds {

// "YYYY-MM-DD HH:MM:SS" of t's instant in Asia/Shanghai, the fraction dropped.
std::string DatetimeText(const util::Time& t);
// The Time of a DATETIME value read from the server.
util::Time TimeFromDatetime(const MYSQL_TIME& value);
// A BIT value's bytes (big-endian) as a boolean: 0 false, 1 true, else a conversion error.
util::Error BoolFromBits(std::string_view bytes, std::string_view column, bool* out);

// The parameters of an INSERT of every column of r, in member order (an empty identifier
// text is NULL). Texts made here live in *texts (a deque: its elements never move).
template <class R>
std::vector<Param> RecordParams(const R& r, std::deque<std::string>* texts) {
  std::vector<Param> params;
  for (const auto& field : R::Fields()) {
    std::visit(
        [&field, &params, &r, texts](auto member) {
          using T = std::remove_cvref_t<decltype(r.*member)>;
          const T& value = r.*member;
          if constexpr (std::is_same_v<T, std::string>) {
            params.push_back(field.identifier && value.empty() ? Param::Null()
                                                               : Param::Text(value));
          } else if constexpr (std::is_same_v<T, bool>) {
            params.push_back(Param::Int(value ? 1 : 0));
          } else if constexpr (std::is_same_v<T, int64_t>) {
            params.push_back(Param::Int(value));
          } else if constexpr (std::is_same_v<T, double>) {
            params.push_back(Param::Double(value));
          } else if constexpr (std::is_same_v<T, util::Time>) {
            if (value.IsZero()) {
              params.push_back(Param::Null());
            } else {
              params.push_back(Param::Text(texts->emplace_back(DatetimeText(value))));
            }
          } else {  // std::optional<util::Time>: absent and zero are NULL
            if (!value || value->IsZero()) {
              params.push_back(Param::Null());
            } else {
              params.push_back(Param::Text(texts->emplace_back(DatetimeText(*value))));
            }
          }
        },
        field.member);
  }
  return params;
}

// Fills *out from a fetched row whose columns are the table's, in member order.
template <class R>
util::Error RecordFromRow(const RowBuffer& row, const TableDef& table, R* out) {
  R r{};
  util::Error err;
  size_t i = 0;
  for (const auto& field : R::Fields()) {
    const size_t col = i++;
    if (row.IsNull(col)) continue;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(r.*member)>;
          T& value = r.*member;
          if constexpr (std::is_same_v<T, std::string>) {
            value.assign(row.Bytes(col));
          } else if constexpr (std::is_same_v<T, bool>) {
            if (util::Error e = BoolFromBits(row.Bytes(col), table.columns[col].name, &value)) {
              err = e;
            }
          } else if constexpr (std::is_same_v<T, int64_t>) {
            value = row.Int(col);
          } else if constexpr (std::is_same_v<T, double>) {
            value = row.Double(col);
          } else if constexpr (std::is_same_v<T, util::Time>) {
            value = TimeFromDatetime(row.Time(col));
          } else {  // std::optional<util::Time>
            value = TimeFromDatetime(row.Time(col));
          }
        },
        field.member);
    if (err) return err;
  }
  *out = std::move(r);
  return {};
}

// The same for a record that is filled again for every row of a query: the values are
// assigned in place, so that its texts keep their storage from row to row; a NULL column
// gives the zero value. On failure *out is left partly filled.
template <class R>
util::Error RecordFromRowInPlace(const RowBuffer& row, const TableDef& table, R* out) {
  util::Error err;
  size_t i = 0;
  for (const auto& field : R::Fields()) {
    const size_t col = i++;
    const bool null = row.IsNull(col);
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(out->*member)>;
          T& value = out->*member;
          if constexpr (std::is_same_v<T, std::string>) {
            if (null) {
              value.clear();
            } else {
              value.assign(row.Bytes(col));
            }
          } else if constexpr (std::is_same_v<T, bool>) {
            value = false;
            if (!null) {
              if (util::Error e = BoolFromBits(row.Bytes(col), table.columns[col].name, &value)) {
                err = e;
              }
            }
          } else if constexpr (std::is_same_v<T, int64_t>) {
            value = null ? 0 : row.Int(col);
          } else if constexpr (std::is_same_v<T, double>) {
            value = null ? 0 : row.Double(col);
          } else if constexpr (std::is_same_v<T, util::Time>) {
            value = null ? util::Time() : TimeFromDatetime(row.Time(col));
          } else {  // std::optional<util::Time>
            if (null) {
              value.reset();
            } else {
              value = TimeFromDatetime(row.Time(col));
            }
          }
        },
        field.member);
    if (err) return err;
  }
  return {};
}

// The tables of the two records the queries read and write.
const TableDef& BotTypeTable();
const TableDef& LocationTable();

// The ColumnKinds of a table's columns, for a RowBuffer.
std::vector<ColumnKind> ColumnKinds(const TableDef& table);

// "`a`, `b`, ..." of the table's columns.
std::string ColumnList(const TableDef& table);

}  // namespace mysqlds
