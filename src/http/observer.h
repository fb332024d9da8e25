// The hook through which a feature watches the requests a server answers (metrics): told
// when a request starts being handled and when its answer is about to be written, with the
// registered route pattern that answered it.
#pragma once

#include <chrono>
#include <string_view>

namespace http {

struct RequestRecord {
  // The registered pattern of the route that answered ("/bot/type/list", "/swagger/*");
  // empty when no route did (404, 405, OPTIONS answered by a step, unreadable requests).
  std::string_view route;
  std::string_view method;
  int status = 0;
  // The code of the answer's envelope; 0 when the answer carries none.
  int envelope_code = 0;
  std::chrono::nanoseconds duration{0};
};

// Called on network threads, concurrently; must not block.
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void Started() = 0;
  virtual void Finished(const RequestRecord& record) = 0;
};

}  // namespace http
