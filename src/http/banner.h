// The start-up banner printed on standard output (not through the logger) when the server
// begins to serve: name and version, the URL, handler and process counts, prefork, pids.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace http {

struct BannerInfo {
  std::string host;  // as bound; "0.0.0.0" for every interface
  int port = 0;
  size_t handlers = 0;
  int processes = 1;
  bool prefork = false;
  std::vector<pid_t> worker_pids;
};

std::string BannerText(const BannerInfo& info);
void PrintBanner(const BannerInfo& info);

}  // namespace http
