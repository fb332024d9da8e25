/*
 * Reads the schema from INFORMATION_SCHEMA, compares it with the record definitions and runs the
 * DDL that closes the gap. SyncTables lists the tables once, creates the missing ones and passes
 * the others to SyncTable, which settles columns first and indexes after them. The List functions
 * fill plain structs that serve as a snapshot: statements run later do not update them. Names and
 * types are compared through EqualFold, so a difference in case alone changes nothing. An error
 * from a listing or a statement is returned at once, and the statements that ran before it stay in
 * effect.
 */
#include "storage/mysql/sync.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/notice.h"

namespace mysqlds {
namespace {

// Only the ASCII letters a to z change, whatever the locale; other bytes, such as those of UTF-8
// names, pass through as they are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

struct DbColumn {
  std::string name;
  bool nullable = false;
  std::string default_value;  // empty: no default
  std::string type;           // as the catalogue writes it: varchar(64), int(11)
  std::string comment;
};

// The length of VARCHAR(n), or nothing for another type.
std::optional<int> VarcharLength(std::string_view type) {
  std::string upper = Upper(type);
  // t looks into upper, so upper has to live until the number is parsed.
  std::string_view t = upper;
  if (!t.starts_with("VARCHAR(") || !t.ends_with(")")) return std::nullopt;
  // "VARCHAR(" takes 8 characters and the closing parenthesis one more: varchar(64) has 11, so 2
  // are taken from position 8, giving "64".
  t = t.substr(8, t.size() - 9);
  int n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // An empty length, a number too large for int or characters after the digits all count as no
  // VARCHAR length.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return n;
}

// INT(11) against INT: the record's type followed by a parenthesised length.
bool IsTypeWithLength(std::string_view db_type, std::string_view record_type) {
  std::string db = Upper(db_type);
  // The parenthesis belongs to the prefix so that INT matches INT(11) but not INTEGER(11).
  // DECIMAL(10,2) against DECIMAL fails later, at the comma, and INT(11) UNSIGNED at the missing
  // final parenthesis.
  std::string prefix = Upper(record_type) + "(";
  if (!db.starts_with(prefix) || !db.ends_with(")")) return false;
  std::string_view digits = std::string_view(db).substr(prefix.size());
  digits.remove_suffix(1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string FormatBool(bool b) { return b ? "true" : "false"; }

struct DbTable {
  std::string name;
  std::string engine;
};

util::Error ListTables(Connection& conn, std::vector<DbTable>* out) {
  static const std::array<ColumnKind, 2> kKinds{ColumnKind::kText, ColumnKind::kText};
  RowBuffer row(kKinds);
  // The engine list also keeps views out, since their ENGINE is NULL.
  return conn.Query(
      "SELECT `TABLE_NAME`, `ENGINE` FROM `INFORMATION_SCHEMA`.`TABLES` WHERE `TABLE_SCHEMA` = "
      "DATABASE() AND `ENGINE` IN ('MyISAM', 'InnoDB', 'TokuDB')",
      {}, row, [&] {
        out->push_back({std::string(row.Bytes(0)), std::string(row.Bytes(1))});
        return util::Error();
      });
}

util::Error ListColumns(Connection& conn, const std::string& table, std::vector<DbColumn>* out) {
  static const std::array<ColumnKind, 5> kKinds{ColumnKind::kText, ColumnKind::kText,
                                                ColumnKind::kText, ColumnKind::kText,
                                                ColumnKind::kText};
  RowBuffer row(kKinds);
  const Param params[] = {Param::Text(table)};
  return conn.Query(
      "SELECT `COLUMN_NAME`, `IS_NULLABLE`, `COLUMN_DEFAULT`, `COLUMN_TYPE`, `COLUMN_COMMENT` "
      "FROM `INFORMATION_SCHEMA`.`COLUMNS` WHERE `TABLE_SCHEMA` = DATABASE() AND "
      "`TABLE_NAME` = ? ORDER BY `ORDINAL_POSITION`",
      params, row, [&] {
        DbColumn c;
        c.name = row.Bytes(0);
        c.nullable = row.Bytes(1) == "YES";
        // The catalogue writes the implicit default of a nullable column as the text NULL.
        if (!row.IsNull(2) && row.Bytes(2) != "NULL") c.default_value = row.Bytes(2);
        c.type = row.Bytes(3);
        c.comment = row.Bytes(4);
        out->push_back(std::move(c));
        return util::Error();
      });
}

struct DbIndex {
  std::string name;
  std::string columns;  // "a,b" in index order
  bool unique = false;
};

// STATISTICS has one row per index column; the grouping folds them into one row per index.
// GROUP_CONCAT joins with a bare comma, so an index on a, then b gives "a,b", the form IsOwnIndex
// builds. NON_UNIQUE is 0 for a unique index.
util::Error ListIndexes(Connection& conn, const std::string& table, std::vector<DbIndex>* out) {
  static const std::array<ColumnKind, 3> kKinds{ColumnKind::kText, ColumnKind::kText,
                                                ColumnKind::kInt};
  RowBuffer row(kKinds);
  const Param params[] = {Param::Text(table)};
  return conn.Query(
      "SELECT `INDEX_NAME`, GROUP_CONCAT(`COLUMN_NAME` ORDER BY `SEQ_IN_INDEX`), "
      "MIN(`NON_UNIQUE`) FROM `INFORMATION_SCHEMA`.`STATISTICS` WHERE `TABLE_SCHEMA` = "
      "DATABASE() AND `TABLE_NAME` = ? AND `INDEX_NAME` <> 'PRIMARY' GROUP BY `INDEX_NAME`",
      params, row, [&] {
        out->push_back({std::string(row.Bytes(0)), std::string(row.Bytes(1)), row.Int(2) == 0});
        return util::Error();
      });
}

// Whether an index of the table is exactly one the record declares (name and columns).
bool IsOwnIndex(const TableDef& def, const DbIndex& have) {
  // Column order counts: an index over "b,a" is not the declared "a,b", so SyncTable drops it and
  // builds the declared one anew.
  return std::any_of(def.indexes.begin(), def.indexes.end(), [&](const IndexDef& want) {
    std::string columns;
    for (const std::string& c : want.columns) columns += (columns.empty() ? "" : ",") + c;
    return have.unique == want.unique && EqualFold(have.name, want.name) &&
           EqualFold(have.columns, columns);
  });
}

// Adds a declared index the table lacks. InnoDB builds it online, so that the table stays
// writable while a large one is indexed; other engines can only build it under a lock.
util::Error AddIndex(Connection& conn, const std::string& table, const std::string& engine,
                     const IndexDef& index) {
  std::string sql = "ALTER TABLE " + Quoted(table) + " ADD " + IndexSql(index);
  // With these clauses the server refuses the statement when it cannot build the index online,
  // instead of quietly falling back to a locking copy; the refusal then ends the synchronisation.
  if (EqualFold(engine, "InnoDB")) sql += ", ALGORITHM=INPLACE, LOCK=NONE";
  return conn.ExecText(sql);
}

// For a unique index u over a and b in table t the text is "Table t create unique index u (a, b)".
void IndexNotice(const std::string& table, const IndexDef& index) {
  std::string columns;
  for (const std::string& c : index.columns) columns += (columns.empty() ? "" : ", ") + c;
  storage::Notice(storage::NoticeLevel::kInfo,
                  fmt::format("Table {} create {}index {} ({})", table,
                              index.unique ? "unique " : "", index.name, columns));
}

// Adds a column the table lacks. On InnoDB the table stays writable meanwhile (a column
// added last is only a change of the table's definition there).
util::Error AddColumn(Connection& conn, const std::string& table, const std::string& engine,
                      const ColumnDef& column) {
  std::string sql = "ALTER TABLE " + Quoted(table) + " ADD " + ColumnSql(column);
  // As in AddIndex, a column that cannot be added without blocking writers gives an error rather
  // than a lock.
  if (EqualFold(engine, "InnoDB")) sql += ", ALGORITHM=INPLACE, LOCK=NONE";
  return conn.ExecText(sql);
}

void Warn(std::string text) { storage::Notice(storage::NoticeLevel::kWarn, text); }

// The first type branch that fits decides whether a MODIFY runs; the default and nullability
// checks follow in every case unless a statement failed, and they only warn.
util::Error SyncColumn(Connection& conn, const std::string& table, const ColumnDef& want,
                       const DbColumn& have) {
  const std::string alter = "ALTER TABLE " + Quoted(table) + " MODIFY COLUMN ";
  std::optional<int> have_len = VarcharLength(have.type);
  std::optional<int> want_len = VarcharLength(want.type);
  // When the types agree, only a column that carries a comment in the database is rewritten from
  // the record's definition; without one no statement is sent, so an ordinary start leaves the
  // column alone.
  if (EqualFold(have.type, want.type)) {
    // A MODIFY keeps the column's key; naming PRIMARY KEY again would be refused.
    if (!have.comment.empty()) {
      if (util::Error err = conn.ExecText(alter + ColumnSql(want, false))) return err;
    }
  } else if (have_len && want_len) {
    // varchar(32) against a declared varchar(64) is widened. The reverse is left as it is without
    // a warning, because narrowing could cut or refuse stored values.
    if (*have_len < *want_len) {
      if (util::Error err = conn.ExecText(alter + ColumnSql(want, false))) return err;
      storage::Notice(storage::NoticeLevel::kInfo,
                      fmt::format("Table {} column {} change type from varchar({}) to varchar({})",
                                  table, want.name, *have_len, *want_len));
    }
  } else if (!IsTypeWithLength(have.type, want.type)) {
    // Reached by, say, BIGINT(20) against INT; INT(11) against INT is taken as equal and stays
    // silent.
    Warn(fmt::format("Table {} column {} db type is {}, struct type is {}", table, want.name,
                     Upper(have.type), want.type));
  }
  // have was read before any MODIFY above, so this warning and the next describe the column as it
  // was found. The record's side is printed empty, so any default in the database is reported.
  if (!have.default_value.empty()) {
    Warn(fmt::format("Table {} Column {} db default is {}, struct default is {}", table, want.name,
                     have.default_value, ""));
  }
  if (have.nullable != want.nullable) {
    Warn(fmt::format("Table {} Column {} db nullable is {}, struct nullable is {}", table,
                     want.name, FormatBool(have.nullable), FormatBool(want.nullable)));
  }
  return {};
}

// The order matters: columns come first because a declared index may cover one just added, and
// foreign indexes are dropped before the missing ones are built because an old index may hold a
// declared name with other columns. Statements use the table name as the database spells it.
util::Error SyncTable(Connection& conn, const TableDef& def, const DbTable& db_table) {
  const std::string& table = db_table.name;
  std::vector<DbColumn> have;
  if (util::Error err = ListColumns(conn, table, &have)) return err;
  for (const ColumnDef& want : def.columns) {
    auto it = std::find_if(have.begin(), have.end(),
                           [&](const DbColumn& c) { return EqualFold(c.name, want.name); });
    if (it == have.end()) {
      if (util::Error err = AddColumn(conn, table, db_table.engine, want)) return err;
      storage::Notice(storage::NoticeLevel::kInfo,
                      fmt::format("Table {} add column {} {}", table, want.name, want.type));
      continue;
    }
    if (util::Error err = SyncColumn(conn, table, want, *it)) return err;
  }
  // Every index beside the primary key and the record's own goes; an own index that is
  // missing is built.
  std::vector<DbIndex> indexes;
  if (util::Error err = ListIndexes(conn, table, &indexes)) return err;
  // Points into indexes, which must not grow or shrink from here on.
  std::vector<const DbIndex*> kept;
  for (const DbIndex& index : indexes) {
    if (IsOwnIndex(def, index)) {
      kept.push_back(&index);
      continue;
    }
    if (util::Error err =
            conn.ExecText("DROP INDEX " + Quoted(index.name) + " ON " + Quoted(table))) {
      return err;
    }
  }
  for (const IndexDef& want : def.indexes) {
    // The name is enough here: kept holds only indexes whose columns and uniqueness IsOwnIndex has
    // already matched.
    bool present = std::any_of(kept.begin(), kept.end(), [&](const DbIndex* have) {
      return EqualFold(have->name, want.name);
    });
    if (present) continue;
    if (util::Error err = AddIndex(conn, table, db_table.engine, want)) return err;
    IndexNotice(table, want);
  }
  // have still holds only the columns found at the start, so those added above are not looked at.
  // An unknown column is reported and kept.
  for (const DbColumn& c : have) {
    bool known = std::any_of(def.columns.begin(), def.columns.end(),
                             [&](const ColumnDef& w) { return EqualFold(w.name, c.name); });
    if (!known) {
      Warn(fmt::format("Table {} has column {} but struct has not related field", table, c.name));
    }
  }
  return {};
}

}  // namespace

// Expects a connection with a selected database, as the catalogue queries filter on DATABASE().
util::Error SyncTables(Connection& conn, std::span<const TableDef> tables,
                       std::string_view charset) {
  std::vector<DbTable> existing;
  if (util::Error err = ListTables(conn, &existing)) return err;
  for (const TableDef& def : tables) {
    auto it = std::find_if(existing.begin(), existing.end(),
                           [&](const DbTable& t) { return EqualFold(t.name, def.name); });
    if (it == existing.end()) {
      // The new table carries its own indexes (for a table of another engine, which the
      // listing leaves out, the statement does nothing and no index is reported).
      if (util::Error err = conn.ExecText(CreateTableSql(def, charset))) return err;
      if (!def.indexes.empty()) {
        // The indexes are read back from the catalogue, so a notice is given only for a declared
        // name that is really there.
        std::vector<DbIndex> made;
        if (util::Error err = ListIndexes(conn, def.name, &made)) return err;
        for (const IndexDef& want : def.indexes) {
          if (std::any_of(made.begin(), made.end(),
                          [&](const DbIndex& m) { return EqualFold(m.name, want.name); })) {
            IndexNotice(def.name, want);
          }
        }
      }
      // A table just created from def needs no comparison with it.
      continue;
    }
    if (util::Error err = SyncTable(conn, def, *it)) return err;
  }
  return {};
}

}  // namespace mysqlds
