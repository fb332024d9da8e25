// A TOML writer that puts a comment above every key and table: the sample configuration
// file is rendered with it. toml++ writes no comments, hence this small writer of our own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace config {

// A plain value: text, flag, integer or a list of texts.
using PlainValue = std::variant<std::string, bool, int64_t, std::vector<std::string>>;

// One member of a commented document.
struct CommentedNode {
  enum class Kind { kValue, kTable, kTableArray };
  std::string key;
  std::string comment;  // may hold several lines; empty writes no comment
  Kind kind = Kind::kValue;
  PlainValue value;                                 // kValue
  std::vector<CommentedNode> members;               // kTable: its members
  std::vector<std::vector<CommentedNode>> entries;  // kTableArray: the entries' members
};

// Renders the root record's members: plain values first, then tables and arrays of tables
// (each group in the given order), two blanks of indentation per table level.
std::string WriteCommented(const std::vector<CommentedNode>& root);

}  // namespace config
