// A steady load of fresh connections: client threads that each send one request per
// connection, over and over, and count the answers with the expected status and the rest.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace testsupport {

class RequestLoad {
 public:
  RequestLoad(int port, std::string target, int expected_status, int threads = 4) {
    for (int t = 0; t < threads; ++t) {
      clients_.emplace_back([this, port, target, expected_status] {
        while (!stop_) {
          auto r = Fetch(port, "GET", target);
          (r && r->status == expected_status ? ok_ : failed_)++;
        }
      });
    }
  }
  ~RequestLoad() { Stop(); }
  RequestLoad(const RequestLoad&) = delete;
  RequestLoad& operator=(const RequestLoad&) = delete;

  // Blocks until n more requests have been answered as expected.
  void WaitForMore(int n) const {
    int target = ok_ + n;
    while (ok_ < target) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void Stop() {
    stop_ = true;
    for (auto& c : clients_) {
      if (c.joinable()) c.join();
    }
  }
  int Ok() const { return ok_; }
  int Failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> ok_{0}, failed_{0};
  std::vector<std::thread> clients_;
};

}  // namespace testsupport
