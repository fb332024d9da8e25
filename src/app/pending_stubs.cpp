// TEMPORARY stand-ins for modules not yet merged (the configuration reader, request
// decoding), so that the binary links and can be started by the tests. Each part goes
// away when the real module reaches main.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "api/decode.h"
#include "app/app.h"
#include "startup/reader.h"

namespace route {
// Until request decoding lands every body is refused as undecodable.
util::Error BodyParser(const http::Ctx&, bottype::AddBotTypeDto*) {
  return util::Error::Status(422, "Unprocessable Entity");
}
util::Error BodyParser(const http::Ctx&, model::LocationRecord*) {
  return util::Error::Status(422, "Unprocessable Entity");
}
util::Error BodyParser(const http::Ctx&, dto::GetDto*) {
  return util::Error::Status(422, "Unprocessable Entity");
}
std::string Query(std::string_view, std::string_view) { return {}; }
}  // namespace route

namespace config {
namespace {

// The stand-in reads ./config.toml (or, in a prefork worker, the handed-over text) and
// decodes only the Server table and the DataSources list.
std::string ReadText() {
  if (const char* fd_text = std::getenv(app::kConfigFdEnv)) {
    int fd = std::atoi(fd_text);
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = pread(fd, buf, sizeof buf, off)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }
  std::ifstream in("config.toml");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const toml::node* Find(const toml::table& t, std::string_view key) {
  for (const auto& [k, v] : t) {
    if (Lower(k.str()) == key) return &v;
  }
  return nullptr;
}

}  // namespace

Reader& Reader::Instance() {
  static Reader reader;
  return reader;
}

std::string Reader::Text() const { return ReadText(); }

util::Error Reader::Decode(Conf* conf) const {
  toml::table root;
  try {
    root = toml::parse(ReadText());
  } catch (const toml::parse_error& e) {
    return util::Error::Make(std::string("While parsing config: ") + std::string(e.description()));
  }
  if (const toml::node* s = Find(root, "server"); s && s->as_table() && !s->as_table()->empty()) {
    const toml::table& t = *s->as_table();
    ServerConfig server;
    auto str = [&](const char* k, std::string* out) {
      if (const toml::node* n = Find(t, k); n && n->as_string()) *out = n->as_string()->get();
    };
    auto flag = [&](const char* k, bool* out) {
      if (const toml::node* n = Find(t, k); n && n->as_boolean()) *out = n->as_boolean()->get();
    };
    str("addr", &server.Addr);
    str("serverheader", &server.ServerHeader);
    flag("prefork", &server.PreFork);
    flag("casesensitive", &server.CaseSensitive);
    flag("strictrouting", &server.StrictRouting);
    flag("enableswag", &server.EnableSwag);
    conf->Server = server;
  }
  if (const toml::node* d = Find(root, "datasources"); d && d->as_array()) {
    conf->DataSources = *d->as_array();
  }
  return {};
}

}  // namespace config
