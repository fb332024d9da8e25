/*
 * Keeps one ordered list of entries per method and answers a request by walking the list for its
 * method. Run normalises the path once and installs a continuation on the context; Continue calls
 * the first matching handler, and a handler that calls on re-enters Continue with the same cursor,
 * one entry further. When the list runs out, Exhausted chooses between 405 and 404.
 */
#include "http/router.h"

namespace http {

std::string RouteTable::Normalize(std::string_view path) const {
  std::string out(path);
  if (!case_sensitive_) {
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (!strict_routing_) {
    while (out.size() > 1 && out.back() == '/') out.pop_back();
  }
  return out;
}

void RouteTable::AddStep(std::string_view prefix, Handler step) {
  std::string p = Normalize(prefix);
  // An empty prefix matches every path; "/" kept as it is would match only "/" and paths starting
  // with "//".
  if (p == "/") p.clear();
  // Each method's list gets its own copy, so a step keeps its place among the routes registered
  // before and after it.
  for (auto& list : routes_) list.push_back(Route{Kind::kStep, p, {}, step});
  ++handler_count_;
}

void RouteTable::AddRoute(int method, std::string_view path, Handler handler) {
  Kind kind = Kind::kPlain;
  std::string p;
  if (path.size() >= 2 && path.substr(path.size() - 2) == "/*") {
    kind = Kind::kWildcard;
    p = Normalize(path.substr(0, path.size() - 2));
    if (p == "/") p.clear();
  } else {
    p = Normalize(path);
  }
  routes_[static_cast<size_t>(method)].push_back(
      Route{kind, std::move(p), std::string(path), std::move(handler)});
  ++handler_count_;
}

bool RouteTable::Matches(const Route& route, std::string_view path, Ctx* ctx_for_param) {
  switch (route.kind) {
    case Kind::kPlain:
      return route.path == path;
    case Kind::kStep:
      // "/api" covers "/api" and "/api/x" but not "/apix". The index is in range because an equal
      // path has already returned.
      return route.path.empty() || path == route.path ||
             (path.starts_with(route.path) && path[route.path.size()] == '/');
    case Kind::kWildcard: {
      const std::string& p = route.path;
      if (path == p) {
        if (ctx_for_param) ctx_for_param->SetParam({});
        return true;
      }
      if (!path.starts_with(p) || path.size() <= p.size() || path[p.size()] != '/') return false;
      if (ctx_for_param) {
        // The parameter keeps the letter case in which the path was sent; normalisation
        // changes no length except at the end.
        std::string_view sent = ctx_for_param->Path();
        size_t begin = p.size() + 1;
        size_t len = path.size() - begin;
        ctx_for_param->SetParam(begin <= sent.size() ? sent.substr(begin, len)
                                                     : std::string_view());
      }
      return true;
    }
  }
  return false;
}

util::Error RouteTable::Run(Ctx& ctx, int method) const {
  std::string path = Normalize(ctx.Path());
  Cursor cursor{method, path};
  // The continuation captures two pointers, small enough for std::function to hold
  // without allocating.
  ctx.SetNext([this, &cursor](Ctx& c) { return Continue(c, cursor); });
  util::Error result = Continue(ctx, cursor);
  // The continuation refers to cursor and path on this stack frame, so it must not outlive the
  // call.
  ctx.SetNext(nullptr);
  return result;
}

util::Error RouteTable::Continue(Ctx& ctx, Cursor& cursor) const {
  const auto& list = routes_[static_cast<size_t>(cursor.method)];
  while (cursor.next < list.size()) {
    // Advancing before the handler runs makes a nested call resume at the next entry instead of
    // repeating this one.
    const Route& route = list[cursor.next++];
    if (!Matches(route, cursor.path, &ctx)) continue;
    if (route.kind != Kind::kStep) {
      cursor.matched_route = true;
      ctx.SetRoute(route.pattern);
    }
    return route.handler(ctx);
  }
  return Exhausted(ctx, cursor);
}

util::Error RouteTable::Exhausted(Ctx& ctx, const Cursor& cursor) const {
  // A route that matched and then passed on ends in 404, even if other methods have the path.
  if (!cursor.matched_route) {
    std::string allow;
    for (size_t m = 0; m < routes_.size(); ++m) {
      if (static_cast<int>(m) == cursor.method) continue;
      for (const Route& route : routes_[m]) {
        // Steps don't count, since they sit in every list; the null context leaves the request's
        // parameter untouched.
        if (route.kind != Kind::kStep && Matches(route, cursor.path, nullptr)) {
          if (!allow.empty()) allow += ", ";
          allow += kMethods[m];
          break;
        }
      }
    }
    if (!allow.empty()) {
      ctx.SetHeader("Allow", std::move(allow));
      return util::Error::Status(405, "Method Not Allowed");
    }
  }
  std::string msg = "Cannot ";
  msg += ctx.Method();
  msg += ' ';
  msg += ctx.Path();
  return util::Error::Status(404, std::move(msg));
}

}  // namespace http
