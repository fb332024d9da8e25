// The frames of handed-over location writes: every member of a report and of an answer
// comes out as it went in, bodies that are cut short or forged are refused, and a stream is
// split into whole frames only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "shared_write/frames.h"

namespace {

using shared_write::Answer;
using shared_write::Request;

model::LocationRecord FullReport() {
  model::LocationRecord r;
  r.Id = "474015128745985";
  r.CallbackTime = util::Time(absl::FromUnixNanos(1'700'000'000'123'456'789), true);
  r.LocationTime = util::Time(absl::FromUnixSeconds(-86400 * 365), false);  // before 1970
  r.LocationType = -3;
  r.Latitude = 31.230416;
  r.Longitude = -121.473701;
  r.Accuracy = 29.5;
  r.Altitude = -0.0;
  r.Bearing = 1e-300;
  r.Speed = 1.25;
  r.Country = "中国";
  r.City = std::string("a\0b", 3);  // texts carry any byte
  r.Address = std::string(70000, 'x');
  r.DeviceId = "phone-7";
  return r;
}

// The body of the only frame in a stream.
std::string Body(const std::string& frame) { return frame.substr(4); }

// Every member, walked by the record's own table so that a member added later is compared
// too; doubles bit for bit (-0.0 stays -0.0).
void ExpectSameReport(const model::LocationRecord& a, const model::LocationRecord& b) {
  for (const auto& field : model::LocationRecord::Fields()) {
    std::visit(
        [&](auto ptr) {
          if constexpr (std::is_same_v<std::decay_t<decltype(a.*ptr)>, double>) {
            EXPECT_EQ(std::memcmp(&(a.*ptr), &(b.*ptr), sizeof(double)), 0) << field.name;
          } else {
            EXPECT_TRUE(a.*ptr == b.*ptr) << field.name;
          }
        },
        field.member);
  }
}

TEST(SharedWriteFrames, RequestsAndAnswersComeOutAsTheyWentIn) {
  Request request;
  request.id = 0xfedcba9876543210u;
  request.batch = true;
  request.rows = {FullReport(), model::LocationRecord{}};  // the second: every member empty
  std::string frame;
  shared_write::AppendRequest(request, &frame);
  Request back;
  ASSERT_TRUE(shared_write::ReadRequest(Body(frame), &back));
  EXPECT_EQ(back.id, request.id);
  EXPECT_TRUE(back.batch);
  ASSERT_EQ(back.rows.size(), 2u);
  ExpectSameReport(back.rows[0], request.rows[0]);
  ExpectSameReport(back.rows[1], request.rows[1]);
  EXPECT_TRUE(back.rows[1].LocationTime.IsZero());

  struct Case {
    const char* name;
    util::Error result;
  };
  const Case cases[] = {
      {"success", {}},
      {"a plain error", util::Error::Make("Error 1406: Data too long for column 'city'")},
      {"a status error", util::Error::Status(503, "busy")},
      {"an error without text", util::Error::Make("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    answer.id = 7;
    answer.result = c.result;
    answer.outcomes.resize(2);
    answer.outcomes[1].repeat = true;
    answer.outcomes[1].stored = FullReport();
    std::string out;
    shared_write::AppendAnswer(answer, &out);
    Answer got;
    ASSERT_TRUE(shared_write::ReadAnswer(Body(out), &got));
    EXPECT_EQ(got.id, 7u);
    EXPECT_EQ(static_cast<bool>(got.result), static_cast<bool>(c.result));
    EXPECT_EQ(got.result.Text(), c.result.Text());
    EXPECT_EQ(got.result.StatusCode(), c.result.StatusCode());
    ASSERT_EQ(got.outcomes.size(), 2u);
    EXPECT_FALSE(got.outcomes[0].repeat);
    EXPECT_TRUE(got.outcomes[1].repeat);
    ExpectSameReport(got.outcomes[1].stored, answer.outcomes[1].stored);
  }
}

TEST(SharedWriteFrames, MalformedBodiesAreRefused) {
  Request post;
  post.id = 1;
  post.rows = {FullReport()};
  std::string frame;
  shared_write::AppendRequest(post, &frame);
  const std::string good = Body(frame);
  Request two = post;
  two.rows.push_back(FullReport());
  std::string two_frame;
  shared_write::AppendRequest(two, &two_frame);  // a post of two rows: only a batch has more

  struct Case {
    const char* name;
    std::string body;
  };
  std::string bad_flag = good;
  bad_flag[9] = 2;  // the batch flag is 0 or 1
  std::string huge_count = good;
  huge_count.replace(10, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
  const Case cases[] = {
      {"empty", ""},
      {"an answer's kind", std::string(1, '\2') + good.substr(1)},
      {"cut in the middle of a text", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte too many", good + "x"},
      {"a flag that is no flag", bad_flag},
      {"more rows announced than fit", huge_count},
      {"a post of two rows", Body(two_frame)},
  };
  for (const Case& c : cases) {
    Request r;
    EXPECT_FALSE(shared_write::ReadRequest(c.body, &r)) << c.name;
  }
  Answer a;
  EXPECT_FALSE(shared_write::ReadAnswer(good, &a)) << "a request read as an answer";
}

TEST(SharedWriteFrames, AStreamIsSplitIntoWholeFramesOnly) {
  std::string stream;
  std::vector<size_t> ends;  // where each frame ends in the stream
  for (uint64_t id : {1, 2, 3}) {
    Request r;
    r.id = id;
    r.rows = {FullReport()};
    shared_write::AppendRequest(r, &stream);
    ends.push_back(stream.size());
  }
  const std::string cut = stream.substr(0, stream.size() - 10);  // the third still arriving
  std::vector<uint64_t> ids;
  bool too_large = true;
  size_t taken = shared_write::ForEachFrame(cut, &too_large, [&](std::string_view body) {
    Request r;
    ASSERT_TRUE(shared_write::ReadRequest(body, &r));
    ids.push_back(r.id);
  });
  EXPECT_FALSE(too_large);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(taken, ends[1]);
  EXPECT_EQ(shared_write::ForEachFrame(stream.substr(taken), &too_large, [](std::string_view) {}),
            stream.size() - taken);

  const std::string announces_too_much("\xff\xff\xff\xff", 4);
  EXPECT_EQ(shared_write::ForEachFrame(announces_too_much, &too_large, [](std::string_view) {}),
            0u);
  EXPECT_TRUE(too_large);
}

}  // namespace
