#include "storage/mysql/socket_wait.h"

#include <fcntl.h>
#include <mysql.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "coro/fiber.h"

namespace mysqlds {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

int WaitInPoll(int fd, int status, unsigned timeout_ms) {
  pollfd pfd{};
  pfd.fd = fd;
  if (status & MYSQL_WAIT_READ) pfd.events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) pfd.events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) pfd.events |= POLLPRI;
  int timeout = (status & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(timeout_ms) : -1;
  int n;
  do {
    n = ::poll(&pfd, 1, timeout);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return MYSQL_WAIT_TIMEOUT;
  if (n < 0) return status & ~MYSQL_WAIT_TIMEOUT;  // let the client meet the failure itself
  int events = 0;
  // A hang-up or an error wakes every wait: the client's next read or write reports it.
  short failed = pfd.revents & (POLLERR | POLLHUP | POLLNVAL);
  if ((pfd.revents & POLLIN) || failed) events |= status & MYSQL_WAIT_READ;
  if ((pfd.revents & POLLOUT) || failed) events |= status & MYSQL_WAIT_WRITE;
  if (pfd.revents & POLLPRI) events |= MYSQL_WAIT_EXCEPT;
  return events != 0 ? events : status & ~MYSQL_WAIT_TIMEOUT;
}

}  // namespace

// The registrations of one io_context's reactor. The ending io_context releases them; a
// socket whose connection outlives it then finds `ended` and registers afresh elsewhere.
struct Registrations {
  std::mutex mu;
  std::unordered_set<SocketWait*> waits;
  std::atomic<bool> ended{false};
};

// Made on an io_context after its reactor, so that the io_context shuts it down first: the
// registrations go while the reactor can still take them back.
class RegistrationsService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit RegistrationsService(asio::execution_context& context) : service(context) {}
  const std::shared_ptr<Registrations>& registrations() const { return registrations_; }

 private:
  void shutdown() override {
    std::lock_guard lock(registrations_->mu);
    registrations_->ended.store(true, std::memory_order_release);
    for (SocketWait* wait : registrations_->waits) wait->Release();
    registrations_->waits.clear();
  }

  const std::shared_ptr<Registrations> registrations_ = std::make_shared<Registrations>();
};

asio::execution_context::id RegistrationsService::id;

int SocketWait::Wait(int fd, int status, unsigned timeout_ms) {
  if (coro::Current() == nullptr) return WaitInPoll(fd, status, timeout_ms);
  return WaitInCoroutine(fd, status, timeout_ms);
}

void SocketWait::Release() {
  if (descriptor_) {
    error_code ignored;
    descriptor_->cancel(ignored);
    // Out of the reactor by the number of our own copy, which nothing else can have taken
    // (the client may have closed its number already, and another socket got it since).
    int own = descriptor_->release();
    if (own >= 0) ::close(own);
    descriptor_.reset();
  }
}

void SocketWait::Detach() {
  if (std::shared_ptr<Registrations> registrations = std::move(registrations_)) {
    std::lock_guard lock(registrations->mu);
    // Not found when the io_context ended and released it already.
    if (registrations->waits.erase(this) != 0) Release();
  } else {
    Release();
  }
  ioc_ = nullptr;
  fd_ = -1;
}

bool SocketWait::Attach(asio::io_context& ioc, int fd) {
  Detach();
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  descriptor_.emplace(ioc);
  error_code ec;
  descriptor_->assign(own, ec);
  if (ec) {
    descriptor_.reset();
    ::close(own);
    return false;
  }
  // This thread runs ioc, so it cannot be ending meanwhile.
  registrations_ = asio::use_service<RegistrationsService>(ioc).registrations();
  {
    std::lock_guard lock(registrations_->mu);
    registrations_->waits.insert(this);
  }
  ioc_ = &ioc;
  fd_ = fd;
  return true;
}

int SocketWait::WaitInCoroutine(int fd, int status, unsigned timeout_ms) {
  if ((status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT | MYSQL_WAIT_TIMEOUT)) ==
      0) {
    return 0;  // nothing to wait for: no registration either
  }
  coro::Fiber& fiber = *coro::Current();
  // Registered here before and still: fiber.ioc is running on this thread, so it cannot end
  // while the registration is used below (an ended one at the same address shows `ended`).
  bool registered_here = ioc_ == &fiber.ioc && fd_ == fd && registrations_ &&
                         !registrations_->ended.load(std::memory_order_acquire);
  if (!registered_here && !Attach(fiber.ioc, fd)) return WaitInPoll(fd, status, timeout_ms);
  // The waits started below complete on this io thread; the last one to complete resumes
  // the coroutine, and the first cancels the others.
  struct State {
    int pending = 0;
    bool settled = false;
    int events = 0;
    std::optional<asio::any_completion_handler<void()>> resume;
    std::optional<asio::steady_timer> timer;
  } state;
  asio::posix::stream_descriptor& descriptor = *descriptor_;
  auto settle = [&state, &descriptor](int event, const error_code& ec) {
    // Only the cancels below end a wait with operation_aborted; any other error is handed
    // to the client as the event, and its read or write then reports the failure.
    if (ec != asio::error::operation_aborted) {
      state.events |= event;
      if (!state.settled) {
        state.settled = true;
        error_code ignored;
        descriptor.cancel(ignored);
        if (state.timer) state.timer->cancel();
      }
    }
    if (--state.pending == 0) std::move (*state.resume)();
  };
  coro::Suspend(fiber, [&](auto handler) {
    state.resume.emplace(std::move(handler));
    if (status & MYSQL_WAIT_READ) {
      ++state.pending;
      descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                            [&settle](const error_code& ec) { settle(MYSQL_WAIT_READ, ec); });
    }
    if (status & MYSQL_WAIT_WRITE) {
      ++state.pending;
      descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                            [&settle](const error_code& ec) { settle(MYSQL_WAIT_WRITE, ec); });
    }
    if (status & MYSQL_WAIT_EXCEPT) {
      ++state.pending;
      descriptor.async_wait(asio::posix::descriptor_base::wait_error,
                            [&settle](const error_code& ec) { settle(MYSQL_WAIT_EXCEPT, ec); });
    }
    if (status & MYSQL_WAIT_TIMEOUT) {
      ++state.pending;
      state.timer.emplace(fiber.ioc, std::chrono::milliseconds(timeout_ms));
      state.timer->async_wait([&settle](const error_code& ec) { settle(MYSQL_WAIT_TIMEOUT, ec); });
    }
  });
  return state.events;
}

}  // namespace mysqlds
