// The metrics read by the real consumers (Debian's prometheus package): promtool accepts
// the text, and a Prometheus server of the test's own (private configuration and data
// directory, loopback, scrape interval 1 s) scrapes the service under a short load; a
// PromQL query through its HTTP API returns the number of requests the test sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <fcntl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "admin_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"

// Handed to posix_spawnp below, so that the server runs with the test's own environment.
extern char** environ;

namespace {

using admintest::AdminGet;
using admintest::AdminSection;
using admintest::WaitFor;
using testsupport::Fetch;

// Asks the shell, since command -v is built into it; the exit status is 0 when the tool is found.
bool Installed(const char* tool) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

// Percent-encodes a query for a URL: {job="x"} becomes %7Bjob%3D%22x%22%7D. The bytes are taken as
// unsigned char because std::isalnum is undefined for negative values, and so that a byte above 7F
// still gives two hex digits.
std::string UrlEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A Prometheus server in a temporary directory that scrapes 127.0.0.1:target every second.
class PrometheusServer {
 public:
  explicit PrometheusServer(int target) : port_(testsupport::FreePort()) {
    // A writable array, not a pointer to a literal: mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/orvane-prometheus.XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before the server is spawned.
    std::ofstream(dir_ + "/prometheus.yml") << fmt::format(
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        "scrape_configs:\n  - job_name: orvane\n    static_configs:\n"
        "      - targets: ['127.0.0.1:{}']\n",
        target);
    std::vector<std::string> args = {"prometheus", "--config.file=" + dir_ + "/prometheus.yml",
                                     "--storage.tsdb.path=" + dir_ + "/data",
                                     fmt::format("--web.listen-address=127.0.0.1:{}", port_),
                                     "--log.level=warn"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = dir_ + "/prometheus.log";
    // The actions run in the child in this order: stdout goes to the log first, then stderr is
    // made a copy of it. The other way round, stderr would stay on the test's stdout.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The -1 marks a failed start for Started() and keeps the destructor from signalling: kill(-1)
    // would reach every process the user may signal.
    if (posix_spawnp(&pid_, "prometheus", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends the server and reaps it before its directory goes, so that it no longer writes there.
  // SIGTERM gets ten seconds, then SIGKILL and a blocking wait follow.
  ~PrometheusServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the server still runs and its pid once it has been
      // reaped.
      bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                           std::chrono::seconds(10));
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    std::error_code ec;
    // The overload with an error code does not throw on a file system error, as a destructor must
    // not.
    std::filesystem::remove_all(dir_, ec);
  }
  bool Started() const { return pid_ > 0; }
  // No answer counts as not ready, so this can be polled from the moment of the spawn.
  bool Ready() const {
    auto r = Fetch(port_, "GET", "/-/ready");
    return r && r->status == 200;
  }
  // The value of the first sample of an instant query ("" when none).
  std::string Query(std::string_view promql) const {
    auto r = Fetch(port_, "GET", "/api/v1/query?query=" + UrlEncoded(promql));
    if (!r || r->status != 200) return "";
    // Cuts the value out of the JSON as text: in "value":[1700000000.5,"200"] the comma after the
    // timestamp is found first, then the quotes around 200. An empty result has no such key and
    // gives "".
    size_t at = r->body.find("\"value\":[");
    if (at == std::string::npos) return "";
    size_t open = r->body.find('"', r->body.find(',', at));
    size_t close = r->body.find('"', open + 1);
    return r->body.substr(open + 1, close - open - 1);
  }
  std::string Log() const {
    std::ifstream in(dir_ + "/prometheus.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  int port_;
  std::string dir_;
  pid_t pid_ = -1;
};

// Runs the service with its admin listener on a database of its own; each test brings its own
// consumer of the metrics.
class PrometheusScrape : public testing::Test {
 protected:
  void SetUp() override {
    env_ = testsupport::GetMysqlEnv();
    if (!env_.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
    if (!Installed("prometheus") || !Installed("promtool")) {
      GTEST_SKIP() << "prometheus/promtool not installed (scripts/deps installs them)";
    }
    db_ = testsupport::UniqueDatabaseName("prom");
    port_ = testsupport::FreePort();
    admin_ = testsupport::FreePort();
    svc_ = std::make_unique<testsupport::ServiceProcess>(testsupport::ServiceConfig(port_, db_) +
                                                         AdminSection(admin_));
    ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  }
  void TearDown() override {
    // The service ends before its database is dropped. The pointer is still null when SetUp
    // skipped, and the drop needs a server to talk to.
    svc_.reset();
    if (env_.Available()) testsupport::DropDatabase(env_, db_);
  }
  // Sends `per_client` list requests from each of `clients` keep-alive connections at once.
  void Load(int clients, int per_client) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        testsupport::HttpClient client;
        if (!client.Connect(port_)) return;
        for (int i = 0; i < per_client; ++i) {
          auto r = client.Request("GET", "/bot/type/list");
          // Only answers with status 200 count, and a client that cannot connect adds none, so any
          // loss leaves the sum below clients * per_client (2 * 20 = 40 in the promtool test).
          if (r && r->status == 200) ++ok;
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(ok.load(), clients * per_client);
  }

  testsupport::MysqlEnv env_;
  std::string db_;
  int port_ = 0;
  int admin_ = 0;
  std::unique_ptr<testsupport::ServiceProcess> svc_;
};

TEST_F(PrometheusScrape, PromtoolAcceptsTheText) {
  Load(2, 20);
  ASSERT_EQ(Fetch(port_, "GET", "/no/such")->status, 404);
  ASSERT_EQ(Fetch(port_, "POST", "/record/location/post", {"Content-Type: application/json"},
                  R"({"locationTime":"2023-01-05 09:03:07","latitude":1,"longitude":2})")
                ->status,
            200);
  // Series with the envelope's code label beside those without one (OPTIONS has none).
  ASSERT_EQ(Fetch(port_, "POST", "/record/location/post", {"Content-Type: application/json"},
                  R"({"locationTime":"soon"})")
                ->status,
            200);
  ASSERT_EQ(Fetch(port_, "OPTIONS", "/bot/type/list")->status, 204);
  admintest::Answer metrics = AdminGet(admin_, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  std::string out_file = testing::TempDir() + "promtool.out";
  // A pipe opened with "w" only feeds promtool's stdin, so its stdout and stderr go to a file to
  // be read afterwards.
  FILE* promtool = popen(fmt::format("promtool check metrics >'{}' 2>&1", out_file).c_str(), "w");
  ASSERT_NE(promtool, nullptr);
  fwrite(metrics.body.data(), 1, metrics.body.size(), promtool);
  // Closing the pipe gives promtool its end of input and waits for it to exit; only then is the
  // file complete.
  int status = pclose(promtool);
  std::ifstream in(out_file);
  std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  // Lint findings (units, suffixes, missing help) are printed even when it exits 0.
  EXPECT_EQ(said, "");
}

TEST_F(PrometheusScrape, APrometheusServerCountsTheRequestsSent) {
  PrometheusServer prometheus(admin_);
  ASSERT_TRUE(prometheus.Started());
  ASSERT_TRUE(WaitFor([&] { return prometheus.Ready(); }, std::chrono::seconds(60)))
      << prometheus.Log();
  // Prometheus sets up to 1 after a successful scrape and to 0 after a failed one; before the
  // first scrape the answer is "". Waiting for 1 shows the target is reached before the load
  // starts.
  ASSERT_TRUE(WaitFor([&] { return prometheus.Query("up{job=\"orvane\"}") == "1"; },
                      std::chrono::seconds(30)))
      << prometheus.Log();
  const int clients = 4, per_client = 50;
  Load(clients, per_client);
  // The sum folds the series of the other labels (method, status, code) into one sample, the only
  // one Query reads.
  const std::string query = R"(sum(orvane_http_requests_total{route="/bot/type/list"}))";
  std::string last;
  EXPECT_TRUE(WaitFor(
      [&] {
        last = prometheus.Query(query);
        // Compared as text and for equality: 4 * 50 must come back as "200". The count trails the
        // load by up to a scrape, hence the polling; a count that is too high never matches and
        // the wait runs out.
        return last == std::to_string(clients * per_client);
      },
      std::chrono::seconds(30)))
      << "last answer: " << last << "\n"
      << prometheus.Log();

  // The failures answered with HTTP 200, found by the envelope's code: what an alert on the
  // error rate selects.
  const int failures = 3;
  for (int i = 0; i < failures; ++i) {
    ASSERT_EQ(Fetch(port_, "POST", "/record/location/post", {"Content-Type: application/json"},
                    R"({"locationTime":"soon"})")
                  ->status,
              200);
  }
  // Both labels are needed: status alone would also select the 200 successful list requests.
  const std::string errors = R"(sum(orvane_http_requests_total{status="200",code="500"}))";
  EXPECT_TRUE(WaitFor(
      [&] {
        last = prometheus.Query(errors);
        return last == std::to_string(failures);
      },
      std::chrono::seconds(30)))
      << "last answer: " << last << "\n"
      << prometheus.Log();
}

}  // namespace
