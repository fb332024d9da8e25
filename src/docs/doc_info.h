// DocInfo: the description record of a Swagger document and its rendering. The document
// text is a template with six placeholders ({{.Schemes}}, {{.Description}}, {{.Title}},
// {{.Version}}, {{.Host}}, {{.BasePath}}) filled from the record at every read.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "docs/swag.h"

namespace swag {

class DocInfo : public Swagger {
 public:
  DocInfo(std::string version, std::string host, std::string base_path,
          std::vector<std::string> schemes, std::string title, std::string description,
          std::string instance_name, std::string swagger_template);

  // Fills the template (nothing is cached). The line feeds of Description are turned into
  // \n in the record first; a template that cannot be filled is answered as it stands.
  std::string ReadDoc() override;

  const std::string& InstanceName() const { return instance_name_; }
  // The record's Description as it stands now (after a read: with its line feeds escaped).
  std::string Description();

 private:
  std::mutex mu_;  // guards the Description update of ReadDoc
  std::string version_;
  std::string host_;
  std::string base_path_;
  std::vector<std::string> schemes_;
  std::string title_;
  std::string description_;
  std::string instance_name_;
  std::string template_;
};

// Description's escaping inside the document's JSON string: tab -> \t, " -> \", and then
// every \\" -> \\\" (so an escaped quote in the source text stays escaped).
std::string EscapeDescription(std::string_view text);

}  // namespace swag
