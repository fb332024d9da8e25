/*
 * Runs a control script through the shell to start and stop a database server in a temporary
 * directory, which the destructor removes.
 */
#include "support/private_mariadb.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "support/http_client.h"

namespace testsupport {

PrivateMariaDb::PrivateMariaDb(std::string ctl, std::string server_options)
    : ctl_(std::move(ctl)), server_options_(std::move(server_options)) {
  // mkdtemp writes the final name over the X characters, so the template must be a writable array.
  char tmpl[] = "/tmp/orvane-private-db.XXXXXX";
  dir_ = mkdtemp(tmpl);
  env_.host = "127.0.0.1";
  env_.port = FreePort();
  env_.user = "orvane";
}

PrivateMariaDb::~PrivateMariaDb() {
  // The server is stopped before its directory is removed from under it.
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool PrivateMariaDb::Start() {
  // The options stay unquoted so that the shell splits them into separate arguments.
  bool ok = Ctl(fmt::format("start '{}' {} {}", dir_, env_.port, server_options_));
  // The password must be read before the query below, which logs in with it.
  std::ifstream pw(dir_ + "/password");
  std::getline(pw, env_.password);
  return ok && QueryScalar(env_, "", "SELECT 1") == "1";
}

bool PrivateMariaDb::Stop() { return Ctl(fmt::format("stop '{}'", dir_)); }

bool PrivateMariaDb::Ctl(const std::string& args) {
  return std::system(fmt::format("'{}' {} >/dev/null 2>&1", ctl_, args).c_str()) == 0;
}

}  // namespace testsupport
