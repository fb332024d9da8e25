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
#include "http/observer.h"
#include "util/error.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace http {

using ErrorHandler = std::function<util::Error(Ctx&, const util::Error&)>;

// The server's name and version, shown in the start-up banner.
inline constexpr const char* kServerName = "OrvaneHTTP";
inline constexpr const char* kServerVersion = "1.0.0";

struct Settings {
  bool prefork = false;
  bool case_sensitive = false;
  bool strict_routing = false;
  std::string server_header;
  ErrorHandler error_handler;  // GlobalErrorHandler
  // Number of network threads, each with its own event loop; 0 picks the default (one per
  // usable processor, one in a prefork worker).
  int io_threads = 0;
  // Read time limits: a request head must be complete this long after its first byte, and
  // a body may pause at most this long between bytes (408 otherwise). Connections idle
  // between requests have no limit. Zero turns both limits off.
  std::chrono::seconds read_timeout{60};
  // Told about every request the server answers (none: nothing is counted).
  std::shared_ptr<RequestObserver> observer;
};

// How Bind opens the listener.
struct ListenOptions {
  // Sets SO_REUSEPORT so that several sockets (prefork workers) share the address; a
  // failure then reads "prefork: ..." instead of "failed to listen: ...".
  bool prefork_worker = false;
  // Takes over this already listening socket (a descriptor the App then owns) instead of
  // opening one: a restart with the same address loses no queued connection.
  int adopt_fd = -1;
  // Prints the start-up banner when serving begins.
  bool banner = true;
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
  // Registers one route for one exact method name (one of the nine; others are ignored).
  void Add(std::string_view method, std::string_view path, Handler handler) const;

 protected:
  Router(App* app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {}
  App* app_;
  std::string prefix_;
};

class App : public Router {
 public:
  explicit App(Settings settings);
  // Stops whatever still runs (connections left after a timed-out shutdown included).
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Settings& GetSettings() const;
  size_t HandlerCount() const;

  // Replaces the request observer; only before Bind.
  void SetObserver(std::shared_ptr<RequestObserver> observer);
  // Runs when the server is about to serve (in prefork mode only in the workers).
  void OnListen(std::function<util::Error()> hook);
  // Called once, from a network thread, when accepting has ended: no error after Shutdown,
  // otherwise the failure that stopped it.
  void OnStopped(std::function<void(const util::Error&)> callback);

  // Serves on addr ("host:port", empty host = every IPv4 interface) until Shutdown;
  // returns no error after a shutdown, or the error that stopped serving. A prefork
  // master (prefork set, PREFORK_CHILD not "1") starts the workers instead and returns
  // the outcome of the first one that ends; a worker listens with port reuse.
  util::Error Listen(std::string_view addr);

  // The steps of Listen, for callers that need the listener before serving (a restart
  // that keeps the old server running until the new one listens):
  // Bind opens the listener ("failed to listen: ..." on failure);
  util::Error Bind(std::string_view addr, const ListenOptions& options = {});
  // Serve runs the listen hooks, prints the banner and starts accepting; it returns at once.
  util::Error Serve();
  // Wait blocks until accepting has ended; no error after Shutdown.
  util::Error Wait();

  // The bound port (0 before Bind); a new descriptor of the listening socket, -1 if none.
  int LocalPort() const;
  int DupListener() const;

  // Stops accepting, closes idle connections every 100 ms, and waits until none is open
  // or the timeout passes ("context deadline exceeded").
  util::Error Shutdown(std::chrono::milliseconds timeout);

  // Runs the method check, routing, steps, handler and error handler for one request, as
  // the server does for each request it reads (used directly by unit tests and fuzzing).
  // Offloaded work runs inline.
  void Dispatch(Ctx& ctx);
  // The same with offloaded work in a coroutine on ioc (the calling io thread's loop): done
  // is called on that thread once the answer is complete.
  void Dispatch(Ctx& ctx, boost::asio::io_context* ioc, std::function<void()> done);
  // Answers a request that failed before routing (431, 413, 400): the error handler only.
  void DispatchError(Ctx& ctx, const util::Error& err);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Router;
  std::unique_ptr<Impl> impl_;
  bool banner_ = true;
};

}  // namespace http
