/*
 * Holds one request and the answer being built, in an object reused across requests. Reset takes
 * the new request, recomputes the views into it and rewinds the answer, while the sink and
 * offloader stay set. Handlers then read and set headers and may pass their remaining work to
 * Offload.
 */
#include "http/context.h"

#include <strings.h>

namespace http {
namespace {

constexpr size_t kKeptBodyCapacity = 64 * 1024;

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void Ctx::Reset(Request request) {
  req_ = std::move(request);
  // Taken after the move because the views point into req_; for "/a?b=1" q is 2, giving path "/a"
  // and query "b=1".
  std::string_view target = req_.target();
  size_t q = target.find('?');
  path_ = target.substr(0, q);
  query_ = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  param_ = {};
  route_ = {};
  subject_.clear();
  status_ = 200;
  envelope_code_ = 0;
  header_count_ = 0;
  // The body's storage is kept for the next answer unless it is large.
  if (body_.capacity() > kKeptBodyCapacity) {
    // clear() would keep the capacity; the swap frees it.
    std::string().swap(body_);
  } else {
    body_.clear();
  }
  next_ = nullptr;
  offloaded_ = false;
  inline_result_ = util::Error();
  head_sent_ = false;
  stream_broken_ = false;
}

std::string_view Ctx::Header(std::string_view name) const {
  auto it = req_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req_.end()) return {};
  return it->value();
}

void Ctx::SetHeader(std::string_view name, std::string_view value) {
  for (size_t i = 0; i < header_count_; ++i) {
    auto& [n, v] = headers_[i];
    if (EqualFold(n, name)) {
      v.assign(value);
      return;
    }
  }
  // Grows only when no leftover entry remains to overwrite.
  if (header_count_ == headers_.size()) headers_.emplace_back();
  auto& [n, v] = headers_[header_count_++];
  n.assign(name);
  v.assign(value);
}

std::string_view Ctx::ResponseHeader(std::string_view name) const {
  for (const auto& [n, v] : ResponseHeaders()) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

void Ctx::AppendVary(std::string_view value) {
  std::string_view current = ResponseHeader("Vary");
  if (current.empty()) {
    SetHeader("Vary", value);
  } else if (current.find(value) == std::string_view::npos) {
    // Joined in a copy because current views the string that SetHeader overwrites.
    std::string joined(current);
    joined += ", ";
    joined += value;
    SetHeader("Vary", joined);
  }
}

void Ctx::Offload(Handler fn) {
  if (offloader_) {
    // Set before the call, so it already holds if fn starts before offloader_ returns.
    offloaded_ = true;
    offloader_(std::move(fn));
  } else {
    inline_result_ = fn(*this);
  }
}

}  // namespace http
