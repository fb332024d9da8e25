// Reads asked for at once, end to end: different window queries asked together each get
// their own answer, and a read never misses a report whose post was answered before the
// read was sent, however many reads share a trip to the database.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/json_values.h"
#include "support/service_process.h"
#include "support/service_suite.h"

namespace {

using testsupport::Fetch;

const std::vector<std::string> kJson = {"Content-Type: application/json"};

// Both tests share one service and one database. They keep apart by date, 2061 in one and 2062 in
// the other, so the reports of one stay out of the windows the other reads.
class SharedReads : public testsupport::ServiceSuite<SharedReads> {
 protected:
  static void SetUpTestSuite() {
    StartService("shared", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db);
    });
  }
  // Turns a missing answer or any status but 200 into a text that holds no id and matches no
  // expected body, so callers need no check of their own.
  static std::string Post(std::string_view target, std::string_view body) {
    auto r = Fetch(port_, "POST", target, kJson, body);
    if (!r || r->status != 200) return "no answer";
    return r->body;
  }
};

TEST_F(SharedReads, QueriesAskedTogetherEachGetTheirOwnAnswer) {
  std::string batch = "[";
  // Reports one minute apart from 10:00 to 10:11 with latitudes 1 to 12. Those at minutes 0, 3, 6
  // and 9 belong to car-1; car-2 has none.
  for (int i = 0; i < 12; ++i) {
    batch += fmt::format(R"({{"locationTime":"2061-03-01 10:{:02}:00","latitude":{}{}}},)", i,
                         i + 1, i % 3 == 0 ? R"(,"deviceId":"car-1")" : "");
  }
  // Overwrites the comma after the last report, which would not be valid JSON.
  batch.back() = ']';
  ASSERT_EQ(testsupport::TextValues(Post("/record/location/batch", batch), "id").size(), 12u);
  ASSERT_EQ(Post("/bot/type/add", R"({"name":"tracker","active":true})"),
            R"({"code":200,"data":true,"msg":"OK"})");

  // Queries that differ in one member each; the bot type list among them.
  const std::string window = R"("startTime":"2061-03-01 10:00:00","endTime":"2061-03-01 10:59:59")";
  const std::vector<std::string> queries = {
      "{" + window + "}",
      R"({"startTime":"2061-03-01 10:00:00","endTime":"2061-03-01 10:05:00"})",
      "{" + window + R"(,"limit":3})",
      "{" + window + R"(,"limit":3,"order":"desc"})",
      "{" + window + R"(,"limit":4})",
      "{" + window + R"(,"deviceId":"car-1"})",
      "{" + window + R"(,"deviceId":"car-2"})",
      "list",
  };
  auto ask = [](const std::string& q) {
    if (q != "list") return Post("/record/location/get", q);
    auto r = Fetch(port_, "GET", "/bot/type/list");
    return r ? r->body : "no answer";
  };
  // The reference answers, asked one after another with no other request running. Nothing is
  // written after this point, so they stay right for the whole test.
  std::vector<std::string> alone;
  for (const std::string& q : queries) alone.push_back(ask(q));
  for (size_t i = 0; i < alone.size(); ++i) {
    ASSERT_TRUE(alone[i].starts_with(R"({"code":200,)")) << alone[i];
    // All answers must differ in pairs; if two were equal, a reply handed to the wrong query could
    // go unnoticed.
    for (size_t j = 0; j < i; ++j) ASSERT_NE(alone[i], alone[j]) << queries[i];
  }

  constexpr int kClients = 16;
  constexpr int kRounds = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        // Shifts each client by its number: client 3 asks query 3 in round 0 and, in round 7,
        // query 10 % 8 = 2. Sixteen clients over eight queries mix equal and different ones at any
        // moment.
        size_t i = static_cast<size_t>(c + r) % queries.size();
        if (ask(queries[i]) != alone[i]) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(SharedReads, AReadSeesEveryPostAnsweredBeforeItWasSent) {
  const std::string query =
      R"({"startTime":"2062-01-01 00:00:00","endTime":"2062-01-01 23:59:59"})";
  constexpr int kPosts = 150;
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 12; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        // Has to be read before the query is sent. Taken afterwards, it could include posts
        // answered while the read was under way, which the read need not show. More ids than this
        // number are fine.
        int before = answered;
        std::string body = Post("/record/location/get", query);
        if (testsupport::TextValues(body, "id").size() < static_cast<size_t>(before)) ++stale;
        ++reads;
      }
    });
  }
  for (int i = 0; i < kPosts; ++i) {
    std::string body =
        Post("/record/location/post",
             fmt::format(R"({{"locationTime":"2062-01-01 {:02}:{:02}:00"}})", i / 60, i % 60));
    EXPECT_EQ(testsupport::TextValues(body, "id").size(), 1u) << body;
    // Counted only once the answer is here, as that is the moment from which later reads must show
    // the report.
    ++answered;
  }
  done = true;
  // Each reader finishes the read it is in before it sees done, so the counters are final after
  // the joins.
  for (auto& t : readers) t.join();
  EXPECT_EQ(stale, 0) << "of " << reads << " reads";
  // Without enough reads alongside the posts, a stale count of 0 would prove little.
  EXPECT_GT(reads, kPosts);
}

}  // namespace
