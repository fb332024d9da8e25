/*
 * Builds the SQL text for tables, columns and indexes from their definitions. CreateTableSql joins
 * the pieces made by ColumnSql and IndexSql, and both pass identifiers through Quoted.
 */
#include "storage/mysql/schema.h"

namespace mysqlds {

std::string SnakeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      // Each capital is treated alone, so a run of them is split: DeviceID becomes device_i_d.
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    // A backquote inside a name is doubled so that it does not end the identifier: a`b becomes
    // `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

std::string ColumnSql(const ColumnDef& column, bool with_key) {
  std::string sql = Quoted(column.name) + " " + column.type;
  // The character set belongs to the type in MySQL's grammar, so it has to come before the key and
  // NULL attributes.
  if (column.binary) sql += " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";
  if (column.primary && with_key) sql += " PRIMARY KEY";
  sql += column.nullable ? " NULL" : " NOT NULL";
  return sql;
}

std::string CreateTableSql(const TableDef& table, std::string_view charset) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + Quoted(table.name) + " (";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += ColumnSql(table.columns[i]);
  }
  // Each index brings its own leading comma, which relies on at least one column standing before
  // it.
  for (const IndexDef& index : table.indexes) sql += ", " + IndexSql(index);
  sql += ")";
  if (!charset.empty()) {
    sql += " DEFAULT CHARSET ";
    sql += charset;
  }
  return sql;
}

std::string IndexSql(const IndexDef& index) {
  std::string sql = (index.unique ? "UNIQUE INDEX " : "INDEX ") + Quoted(index.name) + " (";
  for (size_t i = 0; i < index.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += Quoted(index.columns[i]);
  }
  return sql + ")";
}

}  // namespace mysqlds
