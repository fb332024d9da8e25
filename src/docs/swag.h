// The process-wide registry of API documents: each document registers itself once at
// process start under an instance name, and the document route reads it by that name.
// Lookups take a shared lock; registering happens only at start.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace swag {

// The instance name that the document route reads.
inline constexpr std::string_view kName = "swagger";

// A registered document: renders its text at every read.
class Swagger {
 public:
  virtual ~Swagger() = default;
  virtual std::string ReadDoc() = 0;
};

// Registers doc under name. The document must outlive the process's requests (the
// registered documents are process-wide records). Registering a second document under the
// same name is a programming error and ends the process.
void Register(std::string_view name, Swagger* doc);

// The rendered document registered under name, or the error
// `no swag named "<name>" was registered`.
util::Error ReadDoc(std::string_view name, std::string* out);

}  // namespace swag
