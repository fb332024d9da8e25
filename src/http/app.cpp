/*
 * Routes each request to its handler, turns errors into answers and runs the server's life cycle.
 * In Dispatch a request passes the method check, the route search and perhaps offloaded work;
 * Finish then deals with an error, if there is one, before done is called. Routers hold just an
 * App pointer and a prefix, so groups register into the App's one route table. Listen runs Bind,
 * Serve and Wait in that order, while a prefork master starts worker processes instead. The mutex
 * guards the server pointer; registering routes, hooks and callbacks takes no lock.
 */
#include "http/app.h"

#include <mutex>
#include <thread>

#include "coro/fiber.h"
#include "http/banner.h"
#include "http/methods.h"
#include "http/prefork.h"
#include "http/processor_binding.h"
#include "http/router.h"
#include "http/server.h"

namespace http {

struct App::Impl {
  // routes is built from settings, so settings must stay declared above it: members are
  // constructed in declaration order.
  explicit Impl(Settings s)
      : settings(std::move(s)), routes(settings.case_sensitive, settings.strict_routing) {}

  // Runs the route search (unless the method is unknown) and the error handling; done is
  // called when the answer is complete. Offloaded work runs in a coroutine on ioc when
  // there is one.
  void Dispatch(Ctx& ctx, boost::asio::io_context* ioc, std::function<void()> done);
  void Finish(Ctx& ctx, const util::Error& err);

  Settings settings;
  RouteTable routes;
  std::vector<std::function<util::Error()>> hooks;
  std::function<void(const util::Error&)> on_stopped;
  std::mutex mu;  // listening, serving and shutting down
  std::unique_ptr<Server> server;
};

void App::Impl::Finish(Ctx& ctx, const util::Error& err) {
  if (!err) return;
  // The head of a streamed answer is out: the error can only cut the answer short.
  if (ctx.HeadSent()) {
    ctx.BreakStream();
    return;
  }
  util::Error handled = err;
  if (settings.error_handler) {
    handled = settings.error_handler(ctx, err);
  } else {
    ctx.Status(err.IsStatusError() ? err.StatusCode() : 500);
    ctx.SetBody(err.Text());
  }
  if (handled) {
    ctx.Status(500);
    if (ctx.ResponseBody().empty()) ctx.SetBody("Internal Server Error");
  }
}

void App::Impl::Dispatch(Ctx& ctx, boost::asio::io_context* ioc, std::function<void()> done) {
  int method = MethodIndex(ctx.Method());
  if (method < 0) {
    // Answered here without Finish, so the error handler does not see an unknown method.
    ctx.Status(400);
    ctx.SetBody("Invalid http method");
    done();
    return;
  }
  // Offload only records the continuation; it is started after the route search has
  // unwound, so that it never runs while a step still uses the context.
  Handler deferred;
  if (ioc != nullptr) {
    ctx.SetOffloader([&deferred](Handler fn) { deferred = std::move(fn); });
  } else {
    ctx.SetOffloader(nullptr);
  }
  util::Error err = routes.Run(ctx, method);
  // The offloader writes to the local deferred, so it is removed before that variable goes out of
  // scope.
  ctx.SetOffloader(nullptr);
  if (deferred) {
    // The coroutine holds ctx by reference, so ctx must stay alive until done is called. What the
    // route search returned is not used on this path.
    coro::Spawn(*ioc, [this, &ctx, fn = std::move(deferred), done = std::move(done)] {
      Finish(ctx, fn(ctx));
      done();
    });
    return;
  }
  if (!err) err = ctx.TakeInlineResult();
  Finish(ctx, err);
  done();
}

// --- Router ---

namespace {

// "/api/" with "/users" and "/api" with "users" both give "/api/users"; two empty parts give "/".
std::string Join(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  if (!out.empty() && out.back() == '/' && !path.empty() && path.front() == '/') out.pop_back();
  if (!path.empty() && path.front() != '/') out.push_back('/');
  out += path;
  if (out.empty()) out.push_back('/');
  return out;
}

}  // namespace

Router Router::Group(std::string_view prefix) const { return Router(app_, Join(prefix_, prefix)); }

// The prefix goes in unjoined, so a step added on the App itself has an empty one.
void Router::Use(Handler step) const { app_->impl_->routes.AddStep(prefix_, std::move(step)); }

void Router::Add(std::string_view method, std::string_view path, Handler handler) const {
  int index = MethodIndex(method);
  if (index < 0) return;
  app_->impl_->routes.AddRoute(index, Join(prefix_, path), std::move(handler));
}

void Router::Get(std::string_view path, Handler handler) const {
  // HEAD gets a copy; the move has to come last, or the other route would be given a moved-from
  // handler.
  Add("HEAD", path, handler);
  Add("GET", path, std::move(handler));
}
void Router::Post(std::string_view path, Handler handler) const {
  Add("POST", path, std::move(handler));
}
void Router::Put(std::string_view path, Handler handler) const {
  Add("PUT", path, std::move(handler));
}
void Router::Delete(std::string_view path, Handler handler) const {
  Add("DELETE", path, std::move(handler));
}
void Router::Patch(std::string_view path, Handler handler) const {
  Add("PATCH", path, std::move(handler));
}

// --- App ---

App::App(Settings settings)
    : Router(this, ""), impl_(std::make_unique<Impl>(std::move(settings))) {}

App::~App() {
  // Taken out under the lock but destroyed after its release, so a thread that needs mu can finish
  // while the server is torn down.
  std::unique_ptr<Server> server;
  {
    std::lock_guard lock(impl_->mu);
    server = std::move(impl_->server);
  }
  server.reset();
}

const Settings& App::GetSettings() const { return impl_->settings; }
size_t App::HandlerCount() const { return impl_->routes.HandlerCount(); }

void App::SetObserver(std::shared_ptr<RequestObserver> observer) {
  // Connections keep a raw pointer to the observer from when they were made, so replacing it while
  // one is open can leave that pointer dangling.
  impl_->settings.observer = std::move(observer);
}

void App::OnListen(std::function<util::Error()> hook) { impl_->hooks.push_back(std::move(hook)); }

void App::OnStopped(std::function<void(const util::Error&)> callback) {
  impl_->on_stopped = std::move(callback);
}

void App::Dispatch(Ctx& ctx) {
  impl_->Dispatch(ctx, nullptr, [] {});
}

void App::Dispatch(Ctx& ctx, boost::asio::io_context* ioc, std::function<void()> done) {
  impl_->Dispatch(ctx, ioc, std::move(done));
}

void App::DispatchError(Ctx& ctx, const util::Error& err) { impl_->Finish(ctx, err); }

util::Error App::Bind(std::string_view addr, const ListenOptions& options) {
  std::lock_guard lock(impl_->mu);
  if (impl_->server) return util::Error::Make("failed to listen: server already listening");
  int io_threads = impl_->settings.io_threads;
  if (io_threads <= 0) io_threads = options.prefork_worker ? 1 : UsableProcessors();
  auto server = std::make_unique<Server>(*this, io_threads);
  if (util::Error err = server->Bind(addr, options)) return err;
  // Stored only once bound: after a failed Bind the App holds no server, and Bind can be tried
  // again.
  impl_->server = std::move(server);
  banner_ = options.banner;
  return {};
}

util::Error App::Serve() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->server || !impl_->server->Bound()) {
    return util::Error::Make("failed to listen: not bound");
  }
  // Hooks run in registration order with mu held: one that calls LocalPort, Shutdown or another
  // locking method would deadlock. The first error ends Serve before accepting starts, with the
  // server still bound.
  for (auto& hook : impl_->hooks) {
    if (util::Error err = hook()) return err;
  }
  if (banner_) {
    BannerInfo info;
    info.host = impl_->server->Listener().host;
    info.port = impl_->server->Listener().port;
    info.handlers = HandlerCount();
    PrintBanner(info);
  }
  impl_->server->Start(impl_->on_stopped);
  return {};
}

util::Error App::Wait() {
  // Only the pointer is read under the lock. Blocking with mu held would keep Shutdown, which
  // needs it, from ending the wait.
  Server* server;
  {
    std::lock_guard lock(impl_->mu);
    server = impl_->server.get();
  }
  if (server == nullptr) return {};
  return server->Wait();
}

int App::LocalPort() const {
  std::lock_guard lock(impl_->mu);
  return impl_->server ? impl_->server->Listener().port : 0;
}

int App::DupListener() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->server) return -1;
  return impl_->server->DupListener();
}

util::Error App::Listen(std::string_view addr) {
  if (impl_->settings.prefork && !prefork::IsChild()) {
    // The master: start the workers, show them, and wait for the first to end.
    std::unique_ptr<prefork::WorkerSet> workers;
    prefork::SpawnSpec spec;
    spec.count = UsableProcessors();
    if (util::Error err = prefork::WorkerSet::Start(spec, &workers)) return err;
    BannerInfo info;
    info.host = "0.0.0.0";
    info.handlers = HandlerCount();
    info.processes = spec.count;
    info.prefork = true;
    info.worker_pids = workers->Pids();
    PrintBanner(info);
    // One worker ending takes down the whole set. Its outcome is kept before the others are
    // killed, so the caller learns of the first exit.
    util::Error outcome = workers->WaitFirstExit();
    workers->KillAll();
    workers->WaitAll(std::chrono::seconds(5));
    return outcome;
  }
  ListenOptions options;
  if (impl_->settings.prefork) {
    options.prefork_worker = true;
    options.banner = false;
  }
  if (util::Error err = Bind(addr, options)) {
    if (options.prefork_worker) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return err;
  }
  if (options.prefork_worker) prefork::WatchParent();
  if (util::Error err = Serve()) return err;
  return Wait();
}

util::Error App::Shutdown(std::chrono::milliseconds timeout) {
  Server* server;
  {
    std::lock_guard lock(impl_->mu);
    server = impl_->server.get();
  }
  if (server == nullptr) return {};
  return server->Shutdown(timeout);
}

}  // namespace http
