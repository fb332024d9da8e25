// The ordered window read of the location log against the real server: (location_time, id)
// order both ways, keyset paging after a record, limits, their errors, a walk while
// reports keep arriving, and the index in the plans of every window statement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "inlined_sql.h"
#include "storage/mysql/window_query.h"
#include "storage_fixture.h"

namespace storage_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

util::Time At(int minute, int second = 0) {
  return util::Time(
      absl::FromCivil(absl::CivilSecond(2024, 3, 1, 10, minute, second), util::ShanghaiZone()),
      true);
}

struct Seeded {
  std::string id;
  std::optional<util::Time> time;  // nothing: NULL location_time
};

class WindowTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (!HasFatalFailure()) ds_ = &Opened();
  }
  void Put(const std::string& id, const std::optional<util::Time>& time) {
    model::LocationRecord r;
    r.Id = id;
    if (time) r.LocationTime = *time;
    util::Error err = ds_->RecordLocation(r);
    ASSERT_FALSE(err) << err.Text();
  }
  // Ties in time (ids decide), ids whose text order differs from insertion order, and two
  // rows without a time.
  std::vector<Seeded> SeedSmall() {
    std::vector<Seeded> rows = {
        {"m", At(1)}, {"b", At(1)}, {"z", At(0)},         {"a", At(2)},
        {"k", At(1)}, {"c", At(3)}, {"y", At(2, 30)},     {"n1", std::nullopt},
        {"d", At(4)}, {"e", At(4)}, {"n0", std::nullopt},
    };
    for (const Seeded& s : rows) Put(s.id, s.time);
    return rows;
  }
  // The ids of rows in (time, id) order (NULL first), those inside [from, to] when given.
  static std::vector<std::string> Expected(std::vector<Seeded> rows, bool desc,
                                           std::optional<util::Time> from = {},
                                           std::optional<util::Time> to = {}) {
    std::erase_if(rows, [&](const Seeded& s) {
      if (!from && !to) return false;
      if (!s.time) return true;
      return (from && s.time->Instant() < from->Instant()) ||
             (to && s.time->Instant() > to->Instant());
    });
    std::sort(rows.begin(), rows.end(), [](const Seeded& a, const Seeded& b) {
      if (a.time.has_value() != b.time.has_value()) return !a.time.has_value();
      if (a.time && a.time->Instant() != b.time->Instant()) {
        return a.time->Instant() < b.time->Instant();
      }
      return a.id < b.id;
    });
    std::vector<std::string> ids;
    for (const Seeded& s : rows) ids.push_back(s.id);
    if (desc) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  // One page: the ids in the order the store returned them.
  std::vector<std::string> Page(const dto::GetDto& q) {
    std::vector<model::LocationRecord> rows;
    util::Error err = ds_->GetLocationRecord(q, &rows);
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.Id);
    return ids;
  }
  // Every page of size limit, continuing after the last id of the page before.
  std::vector<std::string> Walk(dto::GetDto q, int64_t limit) {
    q.Limit = limit;
    std::vector<std::string> all;
    for (int guard = 0; guard < 10000; ++guard) {
      std::vector<std::string> page = Page(q);
      EXPECT_LE(page.size(), static_cast<size_t>(limit));
      all.insert(all.end(), page.begin(), page.end());
      if (page.size() < static_cast<size_t>(limit)) break;
      q.AfterId = page.back();
    }
    return all;
  }
  mysqlds::DataSource* ds_ = nullptr;
};

TEST_F(WindowTest, PagesVisitTheWindowInTimeAndIdOrderBothWays) {
  std::vector<Seeded> rows = SeedSmall();
  struct Case {
    std::optional<util::Time> from, to;
    const char* order;  // nullptr: absent (ascending)
  };
  const Case cases[] = {
      {{}, {}, nullptr},      {{}, {}, "desc"},     {At(1), At(4), "asc"},
      {At(1), At(4), "desc"}, {At(2), {}, nullptr}, {{}, At(1), "desc"},
  };
  for (const Case& c : cases) {
    const bool desc = c.order && std::string(c.order) == "desc";
    std::vector<std::string> want = Expected(rows, desc, c.from, c.to);
    dto::GetDto q;
    q.StartTime = c.from;
    q.EndTime = c.to;
    if (c.order) q.Order = c.order;
    for (int64_t limit : {1, 2, 3, 100}) {
      EXPECT_EQ(Walk(q, limit), want) << (c.order ? c.order : "-") << " limit " << limit
                                      << (c.from ? " from" : "") << (c.to ? " to" : "");
    }
    // Order alone (no limit) answers the whole window in order.
    if (c.order) {
      dto::GetDto all = q;
      EXPECT_EQ(Page(all), want);
    }
  }
}

TEST_F(WindowTest, NewestReportAndContinuingAfterARecordOutsideTheWindow) {
  std::vector<Seeded> rows = SeedSmall();
  dto::GetDto newest;
  newest.Limit = 1;
  newest.Order = "desc";
  EXPECT_THAT(Page(newest), ElementsAre("e"));

  // afterId alone orders ascending; "z" (10:00) lies before the window but places the walk.
  dto::GetDto q;
  q.StartTime = At(1);
  q.EndTime = At(2);
  q.AfterId = "z";
  EXPECT_THAT(Page(q), ElementsAre("b", "k", "m", "a"));
  q.AfterId = "k";
  EXPECT_THAT(Page(q), ElementsAre("m", "a"));
  q.Order = "desc";
  EXPECT_THAT(Page(q), ElementsAre("b"));
  // After a row without a time: ascending reaches every timed row, descending only the
  // other untimed row before it.
  dto::GetDto untimed;
  untimed.AfterId = "n0";
  EXPECT_EQ(Page(untimed).size(), rows.size() - 1);
  untimed.Order = "desc";
  EXPECT_TRUE(Page(untimed).empty());
  untimed.AfterId = "n1";
  EXPECT_THAT(Page(untimed), ElementsAre("n0"));
}

TEST_F(WindowTest, PagingMembersOutOfRangeOrNamingNoRecordAreRefused) {
  SeedSmall();
  struct Case {
    std::optional<int64_t> limit;
    std::optional<std::string> order, after;
    const char* want;
  };
  const Case cases[] = {
      {0, {}, {}, "limit 必须在 1 到 10000 之间"},
      {-5, {}, {}, "limit 必须在 1 到 10000 之间"},
      {10001, {}, {}, "limit 必须在 1 到 10000 之间"},
      {{}, "DESC", {}, "order 只能是 asc 或 desc"},
      {{}, "", {}, "order 只能是 asc 或 desc"},
      {5, "asc", "nope", "afterId nope 对应的记录不存在"},
      {{}, {}, "", "afterId  对应的记录不存在"},
  };
  for (const Case& c : cases) {
    dto::GetDto q;
    q.Limit = c.limit;
    q.Order = c.order;
    q.AfterId = c.after;
    std::vector<model::LocationRecord> rows{model::LocationRecord{}};
    EXPECT_EQ(ds_->GetLocationRecord(q, &rows).Text(), c.want);
    EXPECT_TRUE(rows.empty());
  }
  // The edges of the range are accepted.
  for (int64_t limit : {int64_t{1}, dto::GetDto::kMaxLimit}) {
    dto::GetDto q;
    q.Limit = limit;
    EXPECT_EQ(Page(q).size(), std::min<size_t>(limit, 11));
  }
}

TEST_F(WindowTest, AWalkWhileReportsArriveSeesEveryStoredRecordOnce) {
  // 300 reports over ten minutes, several per second.
  std::vector<std::string> before;
  for (int i = 0; i < 300; ++i) {
    std::string id = fmt::format("p{:04}", i);
    Put(id, At(i / 30, (i * 7) % 60));
    before.push_back(id);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop && i < 2000; ++i) {
      model::LocationRecord r;
      r.Id = fmt::format("w{:04}", i);
      r.LocationTime = At((i * 13) % 10, (i * 11) % 60);
      if (!ds_->RecordLocation(r)) ++written;
    }
  });
  dto::GetDto q;
  q.StartTime = At(0);
  q.EndTime = At(9, 59);
  std::vector<std::string> seen = Walk(q, 7);
  stop = true;
  writer.join();
  EXPECT_GT(written.load(), 0);
  std::map<std::string, int> times;
  for (const std::string& id : seen) ++times[id];
  for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id;
  for (const std::string& id : before) EXPECT_EQ(times.count(id), 1u) << id;
}

TEST_F(WindowTest, EveryWindowStatementUsesTheIndex) {
  // A year of reports every ten minutes, written by the server itself.
  admin_->Query("SET SESSION max_recursive_iterations = 10000");
  admin_->Query(fmt::format(
      "INSERT INTO {} (`id`, `location_time`) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < 4999) SELECT CONCAT('s', LPAD(i, 5, '0')), "
      "'2024-01-01 00:00:00' + INTERVAL i * 10 MINUTE FROM n",
      Table("location_record")));
  admin_->Query("ANALYZE TABLE " + Table("location_record"));
  admin_->Query("USE `" + db_ + "`");
  const mysqlds::TableDef table = mysqlds::TableOf<model::LocationRecord>();
  auto time = [](const char* text) {
    util::Time t;
    EXPECT_FALSE(t.UnmarshalJSON(std::string("\"") + text + "\""));
    return t;
  };
  struct Case {
    const char* from;
    const char* to;
    std::optional<int64_t> limit;
    const char* order;
    std::optional<mysqlds::KeysetStart> after;
  };
  const Case cases[] = {
      {"2024-01-10 00:00:00", "2024-01-10 01:00:00", {}, nullptr, {}},
      {"2024-02-04 00:00:00", nullptr, {}, nullptr, {}},
      {nullptr, "2024-01-01 05:00:00", {}, nullptr, {}},
      {"2024-01-10 00:00:00", "2024-01-20 00:00:00", 50, "asc", {}},
      {"2024-01-10 00:00:00", "2024-01-20 00:00:00", 50, "desc",
       mysqlds::KeysetStart{"2024-01-15 00:00:00", "s02016"}},
      {"2024-01-10 00:00:00", nullptr, 1000, "asc",
       mysqlds::KeysetStart{"2024-01-15 00:00:00", "s02016"}},
      {nullptr, nullptr, 1, "desc", {}},
      {nullptr, nullptr, 10, "asc", mysqlds::KeysetStart{std::nullopt, "x"}},
  };
  for (const Case& c : cases) {
    dto::GetDto q;
    if (c.from) q.StartTime = time(c.from);
    if (c.to) q.EndTime = time(c.to);
    q.Limit = c.limit;
    if (c.order) q.Order = c.order;
    if (c.after) q.AfterId = c.after->id;
    mysqlds::WindowStatement st;
    mysqlds::BuildWindowStatement(table, q, c.after, &st);
    const std::string sql = Inlined(st);
    Rows plan = admin_->Query("EXPLAIN " + sql);
    ASSERT_EQ(plan.size(), 1u) << sql;
    // id, select_type, table, type, possible_keys, key, key_len, ref, rows, Extra
    EXPECT_EQ(plan[0][5].value_or("NULL"), "idx_location_time_id") << sql;
    EXPECT_THAT(plan[0][9].value_or(""), ::testing::Not(HasSubstr("filesort"))) << sql;
  }
}

}  // namespace
}  // namespace storage_test
