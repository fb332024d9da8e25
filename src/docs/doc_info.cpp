#include "docs/doc_info.h"

#include <optional>
#include <string_view>

#include "http/json_writer.h"

namespace swag {
namespace {

std::string SchemesJson(const std::vector<std::string>& schemes) {
  std::string out = "[";
  for (size_t i = 0; i < schemes.size(); ++i) {
    if (i > 0) out += ',';
    json::AppendQuoted(&out, schemes[i]);
  }
  out += ']';
  return out;
}

// Every non-overlapping from, left to right, replaced by to (absl's StrReplaceAll takes
// only its own string_view type, which this absl build keeps apart from std's).
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (size_t at; (at = text.find(from)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  out.append(text);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

DocInfo::DocInfo(std::string version, std::string host, std::string base_path,
                 std::vector<std::string> schemes, std::string title, std::string description,
                 std::string instance_name, std::string swagger_template)
    : version_(std::move(version)),
      host_(std::move(host)),
      base_path_(std::move(base_path)),
      schemes_(std::move(schemes)),
      title_(std::move(title)),
      description_(std::move(description)),
      instance_name_(std::move(instance_name)),
      template_(std::move(swagger_template)) {}

std::string EscapeDescription(std::string_view text) {
  // Three passes, each over the whole text: the third sees the backslashes the second added.
  std::string s = ReplaceAll(text, "\t", "\\t");
  s = ReplaceAll(s, "\"", "\\\"");
  return ReplaceAll(s, "\\\\\"", "\\\\\\\"");
}

std::string DocInfo::Description() {
  std::lock_guard lock(mu_);
  return description_;
}

std::string DocInfo::ReadDoc() {
  std::string description;
  {
    std::lock_guard lock(mu_);
    description_ = ReplaceAll(description_, "\n", "\\n");
    description = description_;
  }

  // A small placeholder filler rather than a template library: the six names are the whole
  // language, and an unknown or unclosed placeholder makes the answer the unfilled text.
  std::string out;
  out.reserve(template_.size() + 256);
  std::string_view rest = template_;
  while (true) {
    size_t open = rest.find("{{");
    if (open == std::string_view::npos) break;
    size_t close = rest.find("}}", open + 2);
    if (close == std::string_view::npos) return template_;
    std::string_view name = Trim(rest.substr(open + 2, close - open - 2));
    out.append(rest.substr(0, open));
    if (name == ".Schemes") {
      out += SchemesJson(schemes_);
    } else if (name == ".Description") {
      out += EscapeDescription(description);
    } else if (name == ".Title") {
      out += title_;
    } else if (name == ".Version") {
      out += version_;
    } else if (name == ".Host") {
      out += host_;
    } else if (name == ".BasePath") {
      out += base_path_;
    } else {
      return template_;
    }
    rest.remove_prefix(close + 2);
  }
  out.append(rest);
  return out;
}

}  // namespace swag
