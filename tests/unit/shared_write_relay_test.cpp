// Writes handed from one process to the hub of its set, here within one process over the
// same local sockets: writes from many coroutines at once each get their own answer, nothing
// is handed over while no hub listens (the caller writes itself), and a write whose answer
// is lost with the connection fails and is never sent again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "coro/fiber.h"
#include "shared_write/hub.h"
#include "shared_write/relay_client.h"
#include "shared_write/worker_role.h"

namespace {

using shared_write::Hub;
using shared_write::RelayClient;
using shared_write::Request;

model::LocationRecord Report(std::string id) {
  model::LocationRecord r;
  r.Id = std::move(id);
  return r;
}

template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 4000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A store that answers from the rows: an id starting with "bad" fails with a text naming it,
// one starting with "again" repeats a stored report named after it.
util::Error FakeStore(const Request& request, std::vector<database::StoreOutcome>* outcomes) {
  outcomes->assign(request.rows.size(), {});
  for (size_t i = 0; i < request.rows.size(); ++i) {
    const std::string& id = request.rows[i].Id;
    if (id.starts_with("bad")) return util::Error::Make("refused " + id);
    if (id.starts_with("again")) {
      (*outcomes)[i].repeat = true;
      (*outcomes)[i].stored = Report("stored-" + id);
    }
  }
  return {};
}

// A plain listening socket on the abstract name, standing in for a hub; -1 on failure.
int ListenOn(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SharedWriteRelay, WritesFromManyCoroutinesEachGetTheirOwnAnswer) {
  const std::string name = shared_write::NewHubName();
  std::unique_ptr<Hub> hub;
  ASSERT_FALSE(Hub::Start(name, FakeStore, &hub));
  auto client = std::make_unique<RelayClient>(name);
  ASSERT_TRUE(Eventually([&] { return client->Connected(); }));

  constexpr int kWrites = 200;
  struct Result {
    bool relayed = false;
    util::Error err;
    std::vector<database::StoreOutcome> outcomes;
  };
  std::vector<Result> results(kWrites);
  std::latch done(kWrites);
  // Four io threads, each with an io_context of its own, as the service runs them.
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<boost::asio::io_context>> iocs;
  for (int t = 0; t < kThreads; ++t) iocs.push_back(std::make_unique<boost::asio::io_context>());
  {
    // Coroutines waiting for answers are no work of an io_context: each runs until all ended.
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> busy;
    for (auto& ioc : iocs) busy.push_back(boost::asio::make_work_guard(*ioc));
    for (int i = 0; i < kWrites; ++i) {
      coro::Spawn(*iocs[i % kThreads], [&, i] {
        const char* kind = i % 3 == 0 ? "bad" : i % 3 == 1 ? "again" : "new";
        std::vector<model::LocationRecord> rows = {Report(kind + std::to_string(i))};
        if (i % 10 == 0) rows.push_back(Report("new-extra" + std::to_string(i)));  // a batch
        Result& r = results[i];
        r.relayed = client->Store(rows, rows.size() > 1, &r.outcomes, &r.err);
        done.count_down();
      });
    }
    std::vector<std::thread> threads;
    for (auto& ioc : iocs) threads.emplace_back([&ioc] { ioc->run(); });
    done.wait();
    busy.clear();
    for (auto& t : threads) t.join();
  }

  for (int i = 0; i < kWrites; ++i) {
    SCOPED_TRACE(i);
    const Result& r = results[i];
    ASSERT_TRUE(r.relayed);
    ASSERT_EQ(r.outcomes.size(), i % 10 == 0 ? 2u : 1u);
    if (i % 3 == 0) {
      EXPECT_EQ(r.err.Text(), "refused bad" + std::to_string(i));
    } else {
      EXPECT_FALSE(r.err) << r.err.Text();
      EXPECT_EQ(r.outcomes[0].repeat, i % 3 == 1);
    }
    if (i % 3 == 1) {
      EXPECT_EQ(r.outcomes[0].stored.Id, "stored-again" + std::to_string(i));
    }
  }
  client.reset();  // the hub then has no connected worker left to wait for
  hub->Stop(std::chrono::seconds(10));
}

TEST(SharedWriteRelay, NothingIsHandedOverWhileNoHubListens) {
  const std::string name = shared_write::NewHubName();
  RelayClient client(name);
  std::vector<model::LocationRecord> rows = {Report("new")};
  std::vector<database::StoreOutcome> outcomes;
  util::Error err;
  EXPECT_FALSE(client.Store(rows, false, &outcomes, &err));

  std::unique_ptr<Hub> hub;
  ASSERT_FALSE(Hub::Start(name, FakeStore, &hub));
  ASSERT_TRUE(Eventually([&] { return client.Connected(); }));
  EXPECT_TRUE(client.Store(rows, false, &outcomes, &err));
  EXPECT_FALSE(err);

  // The hub goes: the client notices, and the caller writes itself again.
  hub->Stop(std::chrono::milliseconds(0));
  hub.reset();
  ASSERT_TRUE(Eventually([&] { return !client.Connected(); }));
  EXPECT_FALSE(client.Store(rows, false, &outcomes, &err));
}

// A listener that reads what arrives and closes the connection once a whole request is in,
// without an answer: the outcome of that write is unknown to the client.
TEST(SharedWriteRelay, AWriteWhoseAnswerIsLostFailsAndIsNotSentAgain) {
  const std::string name = shared_write::NewHubName();
  const int listener = ListenOn(name);
  ASSERT_GE(listener, 0);
  std::atomic<int> requests{0};
  std::thread peer([&] {
    int conn = accept(listener, nullptr, nullptr);
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = read(conn, buf, sizeof buf)) > 0;) {
      in.append(buf, static_cast<size_t>(n));
      bool too_large = false;
      size_t taken =
          shared_write::ForEachFrame(in, &too_large, [&](std::string_view) { ++requests; });
      if (taken > 0) break;
    }
    close(conn);
    close(listener);  // no new connection is taken
  });

  RelayClient client(name);
  ASSERT_TRUE(Eventually([&] { return client.Connected(); }));
  std::vector<model::LocationRecord> rows = {Report("new")};
  std::vector<database::StoreOutcome> outcomes;
  util::Error err;
  ASSERT_TRUE(client.Store(rows, false, &outcomes, &err));
  EXPECT_EQ(err.Text(), shared_write::kAnswerLost);
  peer.join();
  EXPECT_EQ(requests.load(), 1);
  // Nothing listens now: the next write stays with its caller.
  ASSERT_TRUE(Eventually([&] { return !client.Connected(); }));
  EXPECT_FALSE(client.Store(rows, false, &outcomes, &err));
  EXPECT_EQ(requests.load(), 1);
}

// A hub that takes a request and never answers (a hung process): the write fails once the
// patience has passed, with an unknown outcome, and is not sent again.
TEST(SharedWriteRelay, AWriteLeftWithoutAnAnswerFailsAfterThePatience) {
  const std::string name = shared_write::NewHubName();
  const int listener = ListenOn(name);
  ASSERT_GE(listener, 0);
  std::atomic<int> requests{0};
  std::latch answered(1);
  std::thread peer([&] {
    int conn = accept(listener, nullptr, nullptr);
    std::string in;
    char buf[4096];
    for (ssize_t n; requests == 0 && (n = read(conn, buf, sizeof buf)) > 0;) {
      in.append(buf, static_cast<size_t>(n));
      bool too_large = false;
      shared_write::ForEachFrame(in, &too_large, [&](std::string_view) { ++requests; });
    }
    answered.wait();  // holds the connection open, silent, until the client gave up
    close(conn);
    close(listener);
  });

  constexpr auto kPatience = std::chrono::milliseconds(200);
  RelayClient client(name, kPatience);
  ASSERT_TRUE(Eventually([&] { return client.Connected(); }));
  std::vector<model::LocationRecord> rows = {Report("new")};
  std::vector<database::StoreOutcome> outcomes;
  util::Error err;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Store(rows, false, &outcomes, &err));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kPatience);
  EXPECT_EQ(err.Text(), shared_write::kAnswerLate);
  answered.count_down();
  peer.join();
  EXPECT_EQ(requests.load(), 1);
}

}  // namespace
