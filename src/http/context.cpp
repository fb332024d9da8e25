#include "http/context.h"

#include <strings.h>

namespace http {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void Ctx::Reset(Request request) {
  req_ = std::move(request);
  std::string_view target = req_.target();
  size_t q = target.find('?');
  path_ = target.substr(0, q);
  query_ = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  param_ = {};
  status_ = 200;
  headers_.clear();
  body_.clear();
  next_ = nullptr;
  offloaded_ = false;
  inline_result_ = util::Error();
}

std::string_view Ctx::Header(std::string_view name) const {
  auto it = req_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req_.end()) return {};
  return it->value();
}

void Ctx::SetHeader(std::string_view name, std::string value) {
  for (auto& [n, v] : headers_) {
    if (EqualFold(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::move(value));
}

std::string_view Ctx::ResponseHeader(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

void Ctx::AppendVary(std::string_view value) {
  std::string_view current = ResponseHeader("Vary");
  if (current.empty()) {
    SetHeader("Vary", std::string(value));
  } else if (current.find(value) == std::string_view::npos) {
    std::string joined(current);
    joined += ", ";
    joined += value;
    SetHeader("Vary", std::move(joined));
  }
}

void Ctx::Offload(Handler fn) {
  if (offloader_) {
    offloaded_ = true;
    offloader_(std::move(fn));
  } else {
    inline_result_ = fn(*this);
  }
}

}  // namespace http
