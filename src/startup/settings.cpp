/*
 * Builds the data-source part of the sample configuration as a tree of commented nodes, which the
 * TOML writer turns into text along with the other sections.
 */
#include "startup/settings.h"

namespace config::settings {

namespace {

CommentedNode Plain(std::string key, std::string comment, PlainValue value) {
  CommentedNode n;
  n.key = std::move(key);
  n.comment = std::move(comment);
  n.value = std::move(value);
  return n;
}

}  // namespace

CommentedNode SampleDataSource() {
  CommentedNode mysql;
  mysql.key = "Config";
  mysql.comment = "配置项";
  mysql.kind = CommentedNode::Kind::kTable;
  mysql.members = {
      Plain("DataSources", "mysql 数据源列表, 连接串格式同 ORM 的 DSN",
            std::vector<std::string>{"root:58605860@tcp(127.0.0.1:3306)/"
                                     "db?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai"}),
      Plain("AutoSync", "自动同步数据库/表结构", true),
  };
  // Key and comment come from the shared section entry, so the sample uses the declared name.
  CommentedNode entry_list;
  entry_list.key = std::string(kDataSources.key);
  entry_list.comment = std::string(kDataSources.comment);
  entry_list.kind = CommentedNode::Kind::kTableArray;
  // The outer braces are the list of entries, the inner ones the members of its single entry.
  entry_list.entries = {{
      Plain("Type", "数据源类型", std::string("mysql")),
      Plain("Enable", "是否启用", false),
      std::move(mysql),
  }};
  // Written out as [[DataSources]] followed by a [DataSources.Config] table.
  return entry_list;
}

}  // namespace config::settings
