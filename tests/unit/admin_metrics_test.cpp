// The metrics block and its text form: series keys entered once under concurrency, a full
// table, the bucket of a value on a bound, shards summed, gauges of gone processes left
// out, and label values escaped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "admin/exposition.h"
#include "admin/metric_block.h"

namespace {

using admin::MetricBlock;

std::unique_ptr<MetricBlock> ZeroBlock() {
  // Zero bytes are the block's initial state (a new shared-memory file).
  auto block = std::make_unique<MetricBlock>();
  // Overwrites whatever the constructor has set, so that a test starts from zero bytes alone. The
  // cast to void* tells the compiler that filling a class object this way is intended.
  std::memset(static_cast<void*>(block.get()), 0, sizeof(MetricBlock));
  return block;
}

// Matches a whole line with the newlines around it, so a count of 3 is not found in one of 30. The
// tests begin their text with a newline so that a first line could match too.
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricBlock, EachKeyGetsOneSeriesUnderConcurrency) {
  auto block = ZeroBlock();
  // 10 routes, 3 methods and 2 codes make the 60 keys. Keys 7 and 37 share route /r/7 and method 0
  // and differ only in the code, 200 against 500.
  constexpr int kKeys = 60;
  std::vector<std::vector<int>> seen(8, std::vector<int>(kKeys));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        // 7 and 60 have no common factor, so each thread meets every key exactly once; t * 13
        // moves the start, and thread 1 begins with 13, 20, 27.
        int k = (i * 7 + t * 13) % kKeys;  // each thread in another order
        // Keys that differ only in the envelope's code are series of their own.
        seen[t][k] = block->FindOrAddRequest(fmt::format("/r/{}", k % 10), (k / 10) % 3, 200,
                                             k < 30 ? 200 : 500);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int> distinct;
  for (int k = 0; k < kKeys; ++k) {
    // A refused key is ruled out first, because -1 from every thread would pass the comparison
    // below.
    ASSERT_GE(seen[0][k], 0);
    for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t][k], seen[0][k]) << k;
    distinct.insert(seen[0][k]);
  }
  // Equal indexes across threads are not enough: two keys sharing one series would make this set
  // smaller than 60.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(block->FindOrAddOperation("list"), block->FindOrAddOperation("list"));
  EXPECT_NE(block->FindOrAddOperation("list"), block->FindOrAddOperation("post"));
}

TEST(MetricBlock, AFullTableRefusesNewKeysAndKeepsTheOld) {
  auto block = ZeroBlock();
  // The keys differ only in the status, which as a uint16_t keeps them distinct for up to 65536
  // series.
  for (size_t i = 0; i < admin::kRequestSeries; ++i) {
    ASSERT_GE(block->FindOrAddRequest("/r", 0, static_cast<uint16_t>(i), 0), 0);
  }
  EXPECT_EQ(block->FindOrAddRequest("/r", 1, 200, 0), -1);
  // Status 7 was entered by the loop, so finding it needs no free place.
  EXPECT_GE(block->FindOrAddRequest("/r", 0, 7, 0), 0);
}

TEST(Exposition, SumsShardsAndPlacesValuesOnBoundsInTheirBucket) {
  auto block = ZeroBlock();
  int s = block->FindOrAddRequest("/bot/type/list", 0, 200, 0);
  // The observations go to three different shards, so a total of 3 shows that the shards are
  // summed, as 4 + 3 = 7 does for the stored records. Values are in nanoseconds.
  block->shards[0].requests[s].Observe(100'000);         // exactly the first bound, 0.0001 s
  block->shards[3].requests[s].Observe(100'001);         // just above it
  block->shards[9].requests[s].Observe(20'000'000'000);  // above every bound
  block->shards[1].location_records_stored.store(4);
  block->shards[2].location_records_stored.store(3);
  std::string text = "\n";
  admin::WriteExposition(*block, {}, &text);
  const std::string labels = R"(route="/bot/type/list",method="GET",status="200")";
  EXPECT_TRUE(Has(text, "orvane_http_requests_total{" + labels + "} 3")) << text;
  // The buckets are cumulative and a bound includes its own value: 0.0001 holds the first
  // observation, 0.00025 the second as well, and 10 still shows 2, because 20 s is counted only
  // under +Inf.
  EXPECT_TRUE(
      Has(text, "orvane_http_request_duration_seconds_bucket{" + labels + ",le=\"0.0001\"} 1"));
  EXPECT_TRUE(
      Has(text, "orvane_http_request_duration_seconds_bucket{" + labels + ",le=\"0.00025\"} 2"));
  EXPECT_TRUE(Has(text, "orvane_http_request_duration_seconds_bucket{" + labels + ",le=\"10\"} 2"));
  EXPECT_TRUE(
      Has(text, "orvane_http_request_duration_seconds_bucket{" + labels + ",le=\"+Inf\"} 3"));
  EXPECT_TRUE(Has(text, "orvane_http_request_duration_seconds_count{" + labels + "} 3"));
  EXPECT_TRUE(Has(text, "orvane_location_records_stored_total 7"));
}

TEST(Exposition, LeavesOutTheGaugesOfGoneProcessesAndLabelsTheEnvelopeCode) {
  auto block = ZeroBlock();
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Waiting for the child matters: until then it is a zombie and its pid still exists.
  waitpid(gone, nullptr, 0);
  block->processes[0].pid.store(getpid());
  block->processes[0].in_flight[0].value.store(1);
  block->processes[0].in_flight[5].value.store(1);
  block->processes[1].pid.store(gone);
  block->processes[1].in_flight[0].value.store(5);
  // An unlisted method number is written as "other" and an empty route as "unmatched". Code 0 adds
  // no code label, and a series without observations still appears with the count 0.
  block->FindOrAddRequest("/a\"b\\c", 9, 0, 0);
  block->FindOrAddRequest("", 2, 404, 404);
  int failed = block->FindOrAddRequest("/record/location/post", 2, 200, 500);
  block->shards[4].requests[failed].Observe(1'000'000);
  std::string text = "\n";
  admin::WriteExposition(*block, {}, &text);
  // The live process has 1 + 1 requests in flight; counting the gone one's 5 would give 7.
  EXPECT_TRUE(Has(text, "orvane_http_requests_in_flight 2")) << text;
  EXPECT_TRUE(
      Has(text, R"(orvane_http_requests_total{route="/a\"b\\c",method="other",status="0"} 0)"));
  EXPECT_TRUE(Has(
      text,
      R"(orvane_http_requests_total{route="unmatched",method="POST",status="404",code="404"} 0)"));
  // A failure answered with HTTP 200 is told apart by its code.
  const std::string failed_labels =
      R"(route="/record/location/post",method="POST",status="200",code="500")";
  EXPECT_TRUE(Has(text, "orvane_http_requests_total{" + failed_labels + "} 1")) << text;
  EXPECT_TRUE(Has(
      text, "orvane_http_request_duration_seconds_bucket{" + failed_labels + ",le=\"+Inf\"} 1"));
  EXPECT_EQ(admin::LivePids(*block), std::vector<pid_t>{getpid()});
}

}  // namespace
