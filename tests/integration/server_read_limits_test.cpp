// Requests that never finish and request framings that two readers could see differently,
// against the real binary: a head that trickles in past the read time limit, a body that
// stalls, connections idle between requests (no limit), and the classic request-smuggling
// shapes (each answered with an error, the connection closed, nothing more read from it).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/service_process.h"

namespace {

using testsupport::CountOf;
using testsupport::HttpClient;
using testsupport::HttpResponse;
using testsupport::ServiceProcess;

constexpr int kReadTimeoutSeconds = 2;
// A pause well inside the limit, so that a dripping client is slow but not stalled.
constexpr auto kShortPause = std::chrono::milliseconds(400);
constexpr const char* kTimeoutEnvelope = R"({"code":500,"data":null,"msg":"Request Timeout"})";
constexpr const char* kNotFound = R"({"code":404,"data":null,"msg":"页面不存在"})";

std::string Config(int port, int read_timeout) {
  return fmt::format("[Server]\nAddr = \"127.0.0.1:{}\"\nReadTimeout = {}\n", port, read_timeout);
}

// Sends bytes one at a time with a short pause between them, on its own thread, until all
// are sent or the connection fails.
class Dripper {
 public:
  Dripper(HttpClient& client, std::string bytes)
      : thread_([&client, bytes = std::move(bytes), this] {
          for (char c : bytes) {
            if (stop_ || !client.Send(std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(kShortPause);
          }
        }) {}
  ~Dripper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ServerReadLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = testsupport::FreePort();
    svc_ = new ServiceProcess(Config(port_, kReadTimeoutSeconds));
    ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }

  // A timed-out read is answered like every failure before routing, then closed.
  static void ExpectTimeoutAnswer(HttpClient& client) {
    HttpResponse r;
    ASSERT_TRUE(client.Read(&r));
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.body, kTimeoutEnvelope);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_FALSE(r.Header("Access-Control-Allow-Origin"));
    EXPECT_TRUE(client.PeerClosed());
  }

  static inline ServiceProcess* svc_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(ServerReadLimits, AHeadMustBeCompleteInTimeFromItsFirstByte) {
  // Every byte comes well within the limit of the one before, but the head as a whole
  // takes longer than the limit.
  HttpClient client;
  ASSERT_TRUE(client.Connect(port_));
  Dripper drip(client, "GET /slow/head/that/never/ends HTTP/1.1\r\nHost: x\r\n");
  ExpectTimeoutAnswer(client);
  EXPECT_TRUE(svc_->WaitForOutput("\terr Request Timeout\n")) << svc_->Stdout();
  EXPECT_TRUE(svc_->WaitForOutput("\t<nil>\n")) << svc_->Stdout();
}

TEST_F(ServerReadLimits, ABodyMayPauseOnlyUpToTheLimit) {
  // A body that stalls halfway.
  HttpClient stalled;
  ASSERT_TRUE(stalled.Connect(port_));
  ASSERT_TRUE(stalled.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  ExpectTimeoutAnswer(stalled);

  // The same for a chunked body that stops after its first chunk.
  HttpClient chunked;
  ASSERT_TRUE(chunked.Connect(port_));
  ASSERT_TRUE(chunked.Send(
      "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"));
  ExpectTimeoutAnswer(chunked);

  // A body whose bytes keep coming, each within the limit, is read whole however long it
  // takes in all.
  HttpClient slow;
  ASSERT_TRUE(slow.Connect(port_));
  ASSERT_TRUE(slow.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n"));
  {
    Dripper drip(slow, "12345678");
    HttpResponse r;
    ASSERT_TRUE(slow.Read(&r));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kNotFound);
  }
  auto again = slow.Request("GET", "/y");
  ASSERT_TRUE(again) << "the connection stays usable";
  EXPECT_EQ(again->status, 404);
}

TEST_F(ServerReadLimits, ConnectionsIdleBetweenRequestsHaveNoLimit) {
  HttpClient used, fresh;
  ASSERT_TRUE(used.Connect(port_));
  ASSERT_TRUE(fresh.Connect(port_));
  auto first = used.Request("GET", "/a");
  ASSERT_TRUE(first);
  // A head that has begun keeps its own limit; the idle connections are left alone.
  HttpClient started;
  ASSERT_TRUE(started.Connect(port_));
  ASSERT_TRUE(started.Send("GET /b HTTP/1.1\r\n"));
  ExpectTimeoutAnswer(started);
  std::this_thread::sleep_for(std::chrono::seconds(kReadTimeoutSeconds));

  for (HttpClient* c : {&used, &fresh}) {
    auto r = c->Request("GET", "/c");
    ASSERT_TRUE(r) << "an idle connection stays open past the read time limit";
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, kNotFound);
  }
}

TEST(ServerReadTimeoutOff, ZeroTurnsTheLimitsOff) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port, 0));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  HttpClient head, body;
  ASSERT_TRUE(head.Connect(port));
  ASSERT_TRUE(body.Connect(port));
  ASSERT_TRUE(head.Send("GET /x HTTP/1.1\r\n"));
  ASSERT_TRUE(body.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(head.Send("Host: x\r\n\r\n"));
  ASSERT_TRUE(body.Send("cd"));
  for (HttpClient* c : {&head, &body}) {
    HttpResponse r;
    ASSERT_TRUE(c->Read(&r));
    EXPECT_EQ(r.status, 404);
  }
  EXPECT_EQ(CountOf(svc.Stdout(), "Request Timeout"), 0);
}

// Each shape carries a second request in what a differently reading server would take
// for the body or the next request. The answer is one error, and the connection closes
// without a second answer.
TEST_F(ServerReadLimits, RequestSmugglingShapesAreRefusedAndClosed) {
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunk_then_smuggled = "0\r\n\r\n" + smuggled;
  struct Case {
    const char* name;
    std::string head;  // the request head up to its last field, without the blank line
    std::string rest;  // what follows the blank line
    int status;
    const char* msg;  // of the error envelope; nullptr: the parser's own wording
  };
  const std::string post = "POST /x HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      {"unknown coding", post + "Transfer-Encoding: xchunked", smuggled, 501, "Not Implemented"},
      {"unknown coding before chunked", post + "Transfer-Encoding: gzip, chunked",
       chunk_then_smuggled, 501, "Not Implemented"},
      {"coding list over two lines", post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked",
       chunk_then_smuggled, 501, "Not Implemented"},
      {"chunked with a parameter", post + "Transfer-Encoding: chunked;x=1", chunk_then_smuggled,
       501, "Not Implemented"},
      {"chunked not last", post + "Transfer-Encoding: chunked, identity", chunk_then_smuggled, 400,
       nullptr},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked", chunk_then_smuggled, 400,
       nullptr},
      {"empty coding list", post + "Transfer-Encoding: ,", smuggled, 400, nullptr},
      {"Content-Length then Transfer-Encoding",
       post + "Content-Length: " + std::to_string(chunk_then_smuggled.size()) +
           "\r\nTransfer-Encoding: chunked",
       chunk_then_smuggled, 400, nullptr},
      {"Transfer-Encoding then Content-Length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 5", chunk_then_smuggled, 400, nullptr},
      {"unknown coding then Content-Length",
       post + "Transfer-Encoding: xchunked\r\nContent-Length: 5", "12345" + smuggled, 501,
       "Not Implemented"},
      {"two Content-Length values", post + "Content-Length: 5\r\nContent-Length: 0",
       "12345" + smuggled, 400, nullptr},
      {"two values in one Content-Length", post + "Content-Length: 5, 0", "12345" + smuggled, 400,
       nullptr},
      {"space before the colon of Transfer-Encoding", post + "Transfer-Encoding : chunked",
       chunk_then_smuggled, 400, nullptr},
      {"space before the colon of Content-Length", post + "Content-Length : 5", "12345" + smuggled,
       400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send(c.head + "\r\n\r\n" + c.rest));
    HttpResponse r;
    ASSERT_TRUE(client.Read(&r));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(R"({"code":500,"data":null,"msg":")")) << r.body;
    if (c.msg != nullptr) {
      EXPECT_EQ(r.body, fmt::format(R"({{"code":500,"data":null,"msg":"{}"}})", c.msg));
    }
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(client.PeerClosed()) << "no answer to a second request from the same bytes";
  }
  EXPECT_TRUE(svc_->WaitForOutput("\terr Not Implemented\n")) << svc_->Stdout();

  // Plain chunked framing is served, in any letter case, and the request after it too.
  HttpClient plain;
  ASSERT_TRUE(plain.Connect(port_));
  ASSERT_TRUE(
      plain.Send(post + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n" + chunk_then_smuggled));
  for (int i = 0; i < 2; ++i) {
    HttpResponse r;
    ASSERT_TRUE(plain.Read(&r)) << i;
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kNotFound);
  }
}

}  // namespace
