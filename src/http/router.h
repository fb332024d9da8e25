// The route table behind App: routes and prefix steps per method in registration order,
// path normalisation (letter case, trailing slashes), matching with wildcard routes, and
// the 404/405 results when the search runs out.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"
#include "http/methods.h"
#include "util/error.h"

namespace http {

class RouteTable {
 public:
  RouteTable(bool case_sensitive, bool strict_routing)
      : case_sensitive_(case_sensitive), strict_routing_(strict_routing) {}

  // A prefix step on every method for paths under prefix ("" or "/" = every path).
  void AddStep(std::string_view prefix, Handler step);
  // A route for one method; a path ending in "/*" is a wildcard route.
  void AddRoute(int method, std::string_view path, Handler handler);

  // Runs the route search for ctx's method (index) and path, starting with the first
  // route: steps pass on through ctx.Next(); returns the result of the request.
  util::Error Run(Ctx& ctx, int method) const;

  // The matching form of a path: lower-cased unless case-sensitive, trailing slashes
  // removed (when longer than one character) unless strict.
  std::string Normalize(std::string_view path) const;

  size_t HandlerCount() const { return handler_count_; }

 private:
  enum class Kind { kStep, kPlain, kWildcard };
  struct Route {
    Kind kind;
    std::string path;     // normalised; for a wildcard the prefix without "/*"
    std::string pattern;  // as registered
    Handler handler;
  };
  struct Cursor {
    int method;
    std::string_view path;  // normalised request path
    size_t next = 0;
    bool matched_route = false;
  };

  util::Error Continue(Ctx& ctx, Cursor& cursor) const;
  util::Error Exhausted(Ctx& ctx, const Cursor& cursor) const;
  // Whether route matches the normalised path; sets the wildcard parameter when asked.
  static bool Matches(const Route& route, std::string_view path, Ctx* ctx_for_param);

  bool case_sensitive_;
  bool strict_routing_;
  std::array<std::vector<Route>, kMethods.size()> routes_;
  size_t handler_count_ = 0;
};

}  // namespace http
