// The server core over real loopback sockets, in this process: limits, parser failures,
// headers, keep-alive, offloaded handlers and the graceful shutdown.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "api/routes.h"
#include "coro/sleep.h"
#include "http/app.h"
#include "support/http_client.h"

namespace {

using testsupport::HttpClient;
using testsupport::HttpResponse;

// Runs an http::App inside the test process, with the service's error handler and CORS step but
// small routes of its own. Start binds and serves it, and a second thread blocks in Wait, whose
// result arrives in listen_result_. The /slow handler counts entered_ down and then waits for
// release_, so a test can hold a request open for as long as it needs. TearDown fulfils release_
// and shuts the app down, so a test that has fulfilled it already must put a new promise in its
// place.
class ServerEdges : public ::testing::Test {
 protected:
  void Start(std::string server_header = "KelmServer") {
    http::Settings s;
    s.server_header = std::move(server_header);
    s.error_handler = route::GlobalErrorHandler;
    app_ = std::make_unique<http::App>(s);
    middleware::UseCorsMiddleWare(*app_);
    // Answers with the number of body bytes that reached the handler, so a test can tell that a
    // body arrived whole.
    app_->Post("/size", [](http::Ctx& c) {
      c.SetBody(std::to_string(c.Body().size()));
      return util::Error();
    });
    app_->Get("/hello", [](http::Ctx& c) {
      c.SetBody("hello");
      return util::Error();
    });
    app_->Get("/slow", [this](http::Ctx& c) {
      c.Offload([this](http::Ctx& cc) {
        // The latch starts at 1 and a promise hands out its future only once, so a test can send
        // one /slow request at most.
        entered_.count_down();
        // Busy as a handler that waits on its database: suspended, its io thread free.
        std::future<void> released = release_.get_future();
        // A wait of zero only asks whether the promise is fulfilled. Blocking on the future here
        // would hold the thread instead of suspending the handler.
        while (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          coro::SleepFor(std::chrono::milliseconds(2));
        }
        cc.SetBody("slow done");
        return util::Error();
      });
      return util::Error();
    });
    http::ListenOptions quiet;
    quiet.banner = false;
    // Port 0 lets the system pick a free port, which LocalPort then reports. An error object
    // converts to true when something failed, hence ASSERT_FALSE for success.
    ASSERT_FALSE(app_->Bind("127.0.0.1:0", quiet));
    port_ = app_->LocalPort();
    ASSERT_FALSE(app_->Serve());
    listen_result_ = std::async(std::launch::async, [this] { return app_->Wait(); });
  }

  void TearDown() override {
    if (app_) {
      // Comes before Shutdown, which would otherwise wait for a /slow handler that nobody
      // releases. A promise that is already fulfilled would throw here.
      release_.set_value();
      (void)app_->Shutdown(std::chrono::seconds(5));
    }
  }

  std::unique_ptr<http::App> app_;
  int port_ = 0;
  // Comes from std::async, so its destructor waits for the thread in Wait. Members are destroyed
  // in reverse order, so app_, declared earlier, outlives that thread.
  std::future<util::Error> listen_result_;
  std::latch entered_{1};
  std::promise<void> release_;
};

TEST_F(ServerEdges, HeaderLimitAnswers431AndCloses) {
  Start();
  struct Case {
    size_t filler;
    int status;
  };
  // The request head is "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX: <filler>\r\n\r\n".
  const size_t overhead =
      std::string("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \r\n\r\n").size();
  // The fixed part of the head is 45 bytes. A filler of 4051 makes a head of exactly 4096 bytes,
  // which is still served; 4052 makes 4097 and is refused.
  for (Case c : {Case{4096 - overhead, 200}, Case{4097 - overhead, 431}, Case{10000, 431}}) {
    HttpClient client;
    ASSERT_TRUE(client.Connect(port_));
    auto r = client.Request("GET", "/hello", {"X: " + std::string(c.filler, 'a')});
    ASSERT_TRUE(r) << c.filler;
    EXPECT_EQ(r->status, c.status) << c.filler;
    if (c.status == 431) {
      EXPECT_EQ(r->body, R"({"code":500,"data":null,"msg":"Request Header Fields Too Large"})");
      EXPECT_FALSE(r->Header("Access-Control-Allow-Origin")) << "fails before routing";
      EXPECT_TRUE(client.PeerClosed());
    }
  }
}

TEST_F(ServerEdges, BodyLimitIsExactly4MiB) {
  Start();
  HttpClient client;
  ASSERT_TRUE(client.Connect(port_));
  // 4194304 is 4 * 1024 * 1024, the largest body that is accepted.
  auto ok = client.Request("POST", "/size", {}, std::string(4194304, 'b'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "4194304");
  // The connection stays usable.
  auto again = client.Request("POST", "/size", {}, "abc");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "3");

  // One byte more, on the connection that has just served two requests; this answer ends it.
  auto over = client.Request("POST", "/size", {}, std::string(4194305, 'b'));
  ASSERT_TRUE(over) << "the 413 answer must arrive even while the body is still being sent";
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, R"({"code":500,"data":null,"msg":"Request Entity Too Large"})");
  EXPECT_FALSE(over->Header("Vary"));
  EXPECT_TRUE(client.PeerClosed());

  // A chunked body over the limit is refused the same way.
  HttpClient chunked;
  ASSERT_TRUE(chunked.Connect(port_));
  std::string req = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  // Chunk sizes are hexadecimal, so 4194305 goes out as 400001. No Content-Length announces the
  // size here.
  snprintf(size_line, sizeof size_line, "%x\r\n", 4194305);
  req += size_line + std::string(4194305, 'c') + "\r\n0\r\n\r\n";
  ASSERT_TRUE(chunked.Send(req));
  HttpResponse r;
  ASSERT_TRUE(chunked.Read(&r));
  EXPECT_EQ(r.status, 413);
}

TEST_F(ServerEdges, MalformedRequestsAnswer400ThenClose) {
  Start();
  // In turn: an unknown protocol version, a length that is not a number, a header line without a
  // colon, and control bytes in place of a method.
  const char* requests[] = {
      "GET /hello HTTP/9.9\r\nHost: x\r\n\r\n",
      "GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET /hello HTTP/1.1\r\nBad Header\r\n\r\n",
      "\x01\x02 / HTTP/1.1\r\n\r\n",
  };
  for (const char* raw : requests) {
    HttpClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send(raw));
    HttpResponse r;
    ASSERT_TRUE(client.Read(&r)) << raw;
    EXPECT_EQ(r.status, 400) << raw;
    EXPECT_TRUE(r.body.starts_with(R"({"code":500,"data":null,"msg":")")) << r.body;
    // The wording is left open, but the message may not be empty: the body must be longer than the
    // envelope around an empty msg.
    EXPECT_GT(r.body.size(), std::string(R"({"code":500,"data":null,"msg":""})").size()) << r.body;
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_FALSE(r.Header("Access-Control-Allow-Origin"));
    EXPECT_TRUE(client.PeerClosed()) << raw;
  }
  // A lower-case method is read fine and refused by the router, connection kept.
  HttpClient client;
  ASSERT_TRUE(client.Connect(port_));
  auto r = client.Request("get", "/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Invalid http method");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  // A second answer on the same client shows that the connection was kept.
  EXPECT_TRUE(client.Request("GET", "/hello"));
}

TEST_F(ServerEdges, HeadersKeepAliveAndPipelining) {
  Start();
  HttpClient client;
  ASSERT_TRUE(client.Connect(port_));
  for (int i = 0; i < 3; ++i) {
    auto r = client.Request("GET", "/hello");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    EXPECT_TRUE(r->Header("Date"));
    EXPECT_EQ(r->Header("Server"), "KelmServer");
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  }
  auto head = client.Request("HEAD", "/hello");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), "5");
  // Two requests in one write come back in order; nothing follows the HEAD answer's head.
  ASSERT_TRUE(client.Send(testsupport::BuildRequest("GET", "/nope") +
                          testsupport::BuildRequest("GET", "/hello")));
  HttpResponse a, b;
  // Read in the order sent: the 404 for /nope must come first although /hello follows in the same
  // write.
  ASSERT_TRUE(client.Read(&a));
  ASSERT_TRUE(client.Read(&b));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "{\"code\":404,\"data\":null,\"msg\":\"页面不存在\"}");
  EXPECT_EQ(b.body, "hello");

  auto preflight = client.Request("OPTIONS", "/any");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_FALSE(preflight->Header("Content-Type"));
  EXPECT_FALSE(preflight->Header("Content-Length"));

  HttpClient close_client;
  ASSERT_TRUE(close_client.Connect(port_));
  auto closing = close_client.Request("GET", "/hello", {"Connection: close"});
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->Header("Connection"), "close");
  EXPECT_TRUE(close_client.PeerClosed());
}

TEST_F(ServerEdges, NoServerHeaderWhenEmpty) {
  Start("");
  auto r = testsupport::Fetch(port_, "GET", "/hello");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Header("Server"));
  EXPECT_TRUE(r->Header("Date"));
}

TEST_F(ServerEdges, ShutdownClosesIdleKeepAliveAndReturnsNoError) {
  Start();
  HttpClient idle;
  ASSERT_TRUE(idle.Connect(port_));
  // A completed request makes this an open keep-alive connection with nothing in progress when the
  // shutdown starts.
  ASSERT_TRUE(idle.Request("GET", "/hello"));
  EXPECT_FALSE(app_->Shutdown(std::chrono::seconds(5)));
  // get() may be called once per Start, since it empties the future. TearDown does not touch it.
  EXPECT_FALSE(listen_result_.get()) << "the blocked listen returns no error";
  EXPECT_TRUE(idle.PeerClosed());
  HttpClient late;
  EXPECT_FALSE(late.Connect(port_)) << "the listener is closed";
  // A second shutdown of the stopped server is harmless.
  EXPECT_FALSE(app_->Shutdown(std::chrono::seconds(5)));
}

TEST_F(ServerEdges, ShutdownLetsABusyRequestFinishThenCloses) {
  Start();
  HttpClient busy;
  ASSERT_TRUE(busy.Connect(port_));
  ASSERT_TRUE(busy.Send(testsupport::BuildRequest("GET", "/slow")));
  // Without this wait the shutdown could begin before the request has reached its handler, and the
  // connection would not count as busy.
  entered_.wait();
  // Shutdown blocks until the open request is done, so it needs its own thread while this one
  // releases the handler.
  auto stopped =
      std::async(std::launch::async, [this] { return app_->Shutdown(std::chrono::seconds(10)); });
  // Must come before the release: it shows that Wait returns while /slow is still held.
  EXPECT_FALSE(listen_result_.get());  // accepting ends at once
  release_.set_value();
  HttpResponse r;
  ASSERT_TRUE(busy.Read(&r));
  EXPECT_EQ(r.body, "slow done");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_FALSE(stopped.get());
  EXPECT_TRUE(busy.PeerClosed());
  release_ = std::promise<void>();  // TearDown releases again
}

TEST_F(ServerEdges, ShutdownGivesUpWithDeadlineExceeded) {
  Start();
  HttpClient busy;
  ASSERT_TRUE(busy.Connect(port_));
  ASSERT_TRUE(busy.Send(testsupport::BuildRequest("GET", "/slow")));
  entered_.wait();
  // Nothing releases the handler during these 300 ms, so the time limit is certain to run out.
  util::Error err = app_->Shutdown(std::chrono::milliseconds(300));
  EXPECT_EQ(err.Text(), "context deadline exceeded");
  release_.set_value();
  HttpResponse r;
  ASSERT_TRUE(busy.Read(&r)) << "the request left open still finishes";
  EXPECT_EQ(r.body, "slow done");
  // Replaced only after the answer has been read, when the handler is done with release_; TearDown
  // then has an unfulfilled promise to set.
  release_ = std::promise<void>();
}

TEST_F(ServerEdges, ListenFailureNamesTheReason) {
  Start();
  http::App second(http::Settings{});
  // The fixture's own app holds this port, so the second bind has to fail.
  util::Error err = second.Bind("127.0.0.1:" + std::to_string(port_));
  EXPECT_TRUE(err.Text().starts_with("failed to listen: ")) << err.Text();
  EXPECT_NE(err.Text().find("in use"), std::string::npos) << err.Text();
  http::App v6(http::Settings{});
  // Port 0 cannot be taken, so this failure is about the IPv6 address and not the port.
  EXPECT_TRUE(v6.Bind("[::1]:0").Text().starts_with("failed to listen: "));
}

}  // namespace
