// The tables of the records: names by the naming rule (or as a record declares them), column
// types from the member types, and the CREATE TABLE statement of each table.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/fields.h"
#include "storage/mysql/bind.h"

namespace mysqlds {

struct ColumnDef {
  std::string name;
  std::string type;  // VARCHAR(255), BIT(1), DATETIME, INT, DOUBLE
  bool primary = false;
  bool nullable = true;
  ColumnKind kind = ColumnKind::kText;
  bool binary = false;  // compared byte for byte (utf8mb4_bin)
};

// A secondary index the table owns (the synchronisation creates and keeps it).
struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;
};

// A capital A-Z after the first character gets an underscore before it; all capitals are
// written in lower case: LocationRecord -> location_record, AdCode -> ad_code.
std::string SnakeName(std::string_view name);

// `name` in backquotes.
std::string Quoted(std::string_view name);

// "`name` TYPE[ CHARACTER SET utf8mb4 COLLATE utf8mb4_bin][ PRIMARY KEY] NULL|NOT NULL";
// with_key false leaves PRIMARY KEY out.
std::string ColumnSql(const ColumnDef& column, bool with_key = true);

// CREATE TABLE IF NOT EXISTS with the columns in order (then the table's indexes) and,
// when charset is not empty, " DEFAULT CHARSET " and the charset after the closing
// parenthesis.
std::string CreateTableSql(const TableDef& table, std::string_view charset);

// "INDEX `name` (`a`, `b`)", or "UNIQUE INDEX ..." for a unique one.
std::string IndexSql(const IndexDef& index);

namespace internal {

template <class R>
std::string TableName() {
  if constexpr (requires { R::kTableName; }) {
    return std::string(R::kTableName);
  } else {
    return SnakeName(R::kRecordName);
  }
}

template <class R>
std::string ColumnName(std::string_view member) {
  if constexpr (requires { R::ColumnName(member); }) {
    if (std::string_view declared = R::ColumnName(member); !declared.empty()) {
      return std::string(declared);
    }
  }
  return SnakeName(member);
}

template <class R>
constexpr bool ColumnsNotNull() {
  if constexpr (requires { R::kColumnsNotNull; }) {
    return R::kColumnsNotNull;
  } else {
    return false;
  }
}

}  // namespace internal

// The table of record R, its columns in member order; `id` is the primary key; the indexes
// R declares (kIndexName over kIndexColumns, kDeviceIndexName over kDeviceIndexColumns,
// then the unique kUniqueIndexName over kUniqueIndexColumns), if any.
template <class R>
TableDef TableOf() {
  TableDef table{internal::TableName<R>(), {}, {}};
  if constexpr (requires { R::kIndexName; }) {
    table.indexes.push_back(
        {std::string(R::kIndexName), {R::kIndexColumns.begin(), R::kIndexColumns.end()}});
  }
  if constexpr (requires { R::kDeviceIndexName; }) {
    table.indexes.push_back({std::string(R::kDeviceIndexName),
                             {R::kDeviceIndexColumns.begin(), R::kDeviceIndexColumns.end()}});
  }
  if constexpr (requires { R::kUniqueIndexName; }) {
    table.indexes.push_back({std::string(R::kUniqueIndexName),
                             {R::kUniqueIndexColumns.begin(), R::kUniqueIndexColumns.end()},
                             true});
  }
  for (const auto& field : R::Fields()) {
    ColumnDef column;
    column.name = internal::ColumnName<R>(field.name);
    column.primary = column.name == "id";
    column.nullable = !column.primary && !internal::ColumnsNotNull<R>();
    std::visit(
        [&column, &field](auto member) {
          using T = std::remove_cvref_t<decltype(std::declval<R>().*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            column.type = "VARCHAR(255)";
            column.kind = ColumnKind::kText;
            column.binary = field.identifier;
          } else if constexpr (std::is_same_v<T, bool>) {
            column.type = "BIT(1)";
            column.kind = ColumnKind::kBits;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            column.type = "INT";
            column.kind = ColumnKind::kInt;
          } else if constexpr (std::is_same_v<T, double>) {
            column.type = "DOUBLE";
            column.kind = ColumnKind::kDouble;
          } else {
            column.type = "DATETIME";
            column.kind = ColumnKind::kTime;
          }
        },
        field.member);
    table.columns.push_back(std::move(column));
  }
  return table;
}

}  // namespace mysqlds
