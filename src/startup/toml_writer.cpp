/*
 * Turns a tree of commented nodes into TOML text. WriteCommented starts a Writer at the root, and
 * Record calls itself for nested tables and array entries, carrying the dotted path for headers
 * and the level for indentation. Keys and text values share the same quoting, and the output
 * gathers in one string that is moved out at the end.
 */
#include "startup/toml_writer.h"

#include <fmt/format.h>

namespace config {
namespace {

// An empty key is not bare and comes out as ''.
bool IsBare(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  bool literal_ok = true;
  for (unsigned char c : text) {
    // A literal string knows no escapes, so a single quote or control character, tab included,
    // forces the double-quoted form. Unsigned bytes keep UTF-8 text from looking like control
    // characters.
    if (c == '\'' || c < 0x20 || c == 0x7f) literal_ok = false;
  }
  if (literal_ok) return fmt::format("'{}'", text);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Key(std::string_view key) { return IsBare(key) ? std::string(key) : Quoted(key); }

std::string Value(const PlainValue& value) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return Quoted(s); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(const std::vector<std::string>& list) const {
      std::string out = "[";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += Quoted(list[i]);
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, value);
}

// Fills one buffer that Take moves out, so an instance serves a single document.
class Writer {
 public:
  std::string Take() { return std::move(out_); }

  // Writes a record's members at the given level; path is the dotted path of the record.
  void Record(const std::vector<CommentedNode>& members, const std::string& path, int level) {
    bool wrote = false;
    for (const CommentedNode& m : members) {
      // Plain values go first whatever their order in the list: after a sub-table's header, a key
      // line would belong to that sub-table.
      if (m.kind != CommentedNode::Kind::kValue) continue;
      Comment(m.comment, level);
      out_ += Indent(level) + Key(m.key) + " = " + Value(m.value) + "\n";
      wrote = true;
    }
    for (const CommentedNode& m : members) {
      if (m.kind == CommentedNode::Kind::kValue) continue;
      // Separates a table from what this record wrote before it; a record that opens with a table
      // gets no blank line here.
      if (wrote) out_ += "\n";
      wrote = true;
      // Each part is quoted by itself, so a dot inside a key does not split the path.
      std::string sub = path.empty() ? Key(m.key) : path + "." + Key(m.key);
      Comment(m.comment, level);
      if (m.kind == CommentedNode::Kind::kTable) {
        out_ += Indent(level) + "[" + sub + "]\n";
        // Members sit one level deeper than their header: two more spaces.
        Record(m.members, sub, level + 1);
      } else {
        // Entries of an array of tables: header without indentation, content at the
        // array's own level.
        for (std::size_t i = 0; i < m.entries.size(); ++i) {
          if (i > 0) out_ += "\n";
          out_ += "[[" + sub + "]]\n";
          // The path carries no index, since in TOML a sub-table header such as
          // [DataSources.Config] belongs to the latest [[DataSources]] entry.
          Record(m.entries[i], sub, level);
        }
      }
    }
  }

 private:
  static std::string Indent(int level) {
    return std::string(static_cast<std::size_t>(level) * 2, ' ');
  }

  void Comment(std::string_view text, int level) {
    if (text.empty()) return;
    std::size_t start = 0;
    // Every line needs its own "# ". The <= lets a text ending in a line break yield a last, empty
    // comment line: "a\n" gives two.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      out_ += Indent(level) + "# " + std::string(text.substr(start, end - start)) + "\n";
      start = end + 1;
    }
  }

  std::string out_;
};

}  // namespace

std::string WriteCommented(const std::vector<CommentedNode>& root) {
  Writer w;
  w.Record(root, "", 0);
  return w.Take();
}

}  // namespace config
