// App: the HTTP server with its router. Routes and prefix steps are registered in order
// (groups only join path prefixes); Listen serves until Shutdown; in prefork mode the
// master process starts and supervises worker processes that share the address.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/context.h"
#include "util/error.h"

namespace http {

using ErrorHandler = std::function<util::Error(Ctx&, const util::Error&)>;

struct Settings {
  bool prefork = false;
  bool case_sensitive = false;
  bool strict_routing = false;
  std::string server_header;
  ErrorHandler error_handler;  // GlobalErrorHandler
  // Size of the pool that runs offloaded handler work; 0 picks the default.
  int worker_threads = 0;
};

class App;

// A route group: a path prefix under which routes are registered.
class Router {
 public:
  Router Group(std::string_view prefix) const;
  // A prefix step for every method on every path under this router.
  void Use(Handler step) const;
  // A GET route is registered for HEAD as well (HEAD first). A path ending in "/*" is a
  // wildcard route: it matches its prefix without the slash and every path below it.
  void Get(std::string_view path, Handler handler) const;
  void Post(std::string_view path, Handler handler) const;
  void Put(std::string_view path, Handler handler) const;
  void Delete(std::string_view path, Handler handler) const;
  void Patch(std::string_view path, Handler handler) const;
  // Registers one route for one exact method name.
  void Add(std::string_view method, std::string_view path, Handler handler) const;

 protected:
  Router(App* app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {}
  App* app_;
  std::string prefix_;
};

class App : public Router {
 public:
  explicit App(Settings settings);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Settings& GetSettings() const;

  // Runs when the server is about to serve (in prefork mode only in the workers).
  void OnListen(std::function<util::Error()> hook);

  // Serves on addr ("host:port", empty host = every IPv4 interface) until Shutdown;
  // returns no error after a shutdown, or the error that stopped serving.
  util::Error Listen(std::string_view addr);

  // Stops accepting, closes idle connections every 100 ms, and waits until none is open
  // or the timeout passes ("context deadline exceeded").
  util::Error Shutdown(std::chrono::milliseconds timeout);

  // Runs the method check, routing, steps, handler and error handler for one request, as
  // the server does for each request it reads (used directly by unit tests and fuzzing).
  void Dispatch(Ctx& ctx);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Router;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
