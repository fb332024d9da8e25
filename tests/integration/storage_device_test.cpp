// Reads by device against the real server: the newest report of each device, and the plans
// of the per-device statements (the device index, no sort, a loose scan for the newest).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inlined_sql.h"
#include "storage/mysql/latest_query.h"
#include "storage/mysql/record_io.h"
#include "storage/mysql/window_query.h"
#include "storage_fixture.h"

namespace storage_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class DeviceTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (!HasFatalFailure()) ds_ = &Opened();
  }
  void Insert(const std::string& values) {
    admin_->Query("INSERT INTO " + Table("location_record") +
                  " (id, device_id, location_time) VALUES " + values);
  }
  // "device/id" of each newest report.
  std::vector<std::string> Latest(std::string_view device) {
    std::vector<model::LocationRecord> rows;
    util::Error err = ds_->GetLatestLocations(device, &rows);
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.DeviceId + "/" + r.Id);
    return out;
  }
  mysqlds::DataSource* ds_ = nullptr;
};

TEST_F(DeviceTest, TheNewestReportOfEachDeviceInDeviceOrder) {
  EXPECT_THAT(Latest(""), ElementsAre());  // an empty log
  Insert(
      "('b1', 'b', '2023-01-05 09:00:00'), ('b2', 'b', '2023-01-05 10:00:00'), "
      "('b0', 'b', NULL), "
      // A device whose reports all lack a time: the greatest id among them.
      "('u1', 'untimed', NULL), ('u2', 'untimed', NULL), "
      "('a1', 'a', '2023-01-06 08:00:00'), ('a2', 'a', '2023-01-05 23:00:00'), "
      // Device ids order byte for byte, so capitals first; a report without a device is no
      // device's.
      "('Z1', 'Z', '2020-01-01 00:00:00'), ('n1', NULL, '2030-01-01 00:00:00')");
  EXPECT_THAT(Latest(""), ElementsAre("Z/Z1", "a/a1", "b/b2", "untimed/u2"));
  EXPECT_THAT(Latest("b"), ElementsAre("b/b2"));
  EXPECT_THAT(Latest("untimed"), ElementsAre("untimed/u2"));
  EXPECT_THAT(Latest("B"), ElementsAre());
  EXPECT_THAT(Latest("nobody"), ElementsAre());
}

TEST_F(DeviceTest, PerDeviceStatementsWalkTheDeviceIndex) {
  // Fifty devices with a hundred reports each, and as many without a device.
  admin_->Query(fmt::format(
      "INSERT INTO {} (id, device_id, location_time) SELECT CONCAT('r', seq), "
      "IF(seq % 2, NULL, CONCAT('dev', seq % 100)), '2024-01-01 00:00:00' + INTERVAL seq MINUTE "
      "FROM {}",
      Table("location_record"), Table("seq_1_to_10000")));
  admin_->Query("ANALYZE TABLE " + Table("location_record"));
  admin_->Query("USE `" + db_ + "`");
  const mysqlds::TableDef& table = mysqlds::LocationTable();

  // The newest time of each device: one step of the index per device.
  Rows plan = admin_->Query("EXPLAIN " + mysqlds::DeviceTimesSql(table));
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0][5].value_or("NULL"), "idx_device_time_id");
  EXPECT_THAT(plan[0][9].value_or(""), HasSubstr("Using index for group-by"));
  std::string newest = mysqlds::NewestOfDeviceSql(table);
  newest.replace(newest.find('?'), 1, "'dev2'");
  plan = admin_->Query("EXPLAIN " + newest);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0][5].value_or("NULL"), "idx_device_time_id");
  EXPECT_THAT(plan[0][9].value_or(""), Not(HasSubstr("filesort")));

  // One device's window, in both directions and after a record.
  struct Case {
    std::optional<int64_t> limit;
    const char* order;
    std::optional<mysqlds::KeysetStart> after;
  };
  const Case cases[] = {
      {{}, nullptr, {}},
      {100, "asc", {}},
      {10, "desc", mysqlds::KeysetStart{"2024-01-02 00:00:00", "r1440"}},
      {1, "desc", {}},
  };
  for (const Case& c : cases) {
    dto::GetDto q;
    util::Time from;
    ASSERT_FALSE(from.UnmarshalJSON("\"2024-01-01 12:00:00\""));
    q.StartTime = from;
    q.DeviceId = "dev2";
    q.Limit = c.limit;
    if (c.order) q.Order = c.order;
    mysqlds::WindowStatement st;
    mysqlds::BuildWindowStatement(table, q, c.after, &st);
    const std::string sql = Inlined(st);
    plan = admin_->Query("EXPLAIN " + sql);
    ASSERT_EQ(plan.size(), 1u) << sql;
    EXPECT_EQ(plan[0][5].value_or("NULL"), "idx_device_time_id") << sql;
    EXPECT_THAT(plan[0][9].value_or(""), Not(HasSubstr("filesort"))) << sql;
  }
}

TEST_F(DeviceTest, TheLooseScanStaysLooseWhenItRunsAgain) {
  // A thousand devices with fifty reports each.
  admin_->Query(
      fmt::format("INSERT INTO {} (id, device_id, location_time) SELECT CONCAT('r', seq), "
                  "CONCAT('dev', seq % 1000), '2024-01-01 00:00:00' + INTERVAL seq MINUTE FROM {}",
                  Table("location_record"), Table("seq_1_to_50000")));
  admin_->Query("ANALYZE TABLE " + Table("location_record"));
  mysqlds::Lease conn;
  ASSERT_FALSE(ds_->group().Primary().Acquire(&conn));
  const std::string sql = mysqlds::DeviceTimesSql(mysqlds::LocationTable());
  // Index rows the session read: a loose scan reads a few per device, a full walk every one.
  auto rows_read = [&] {
    static const mysqlds::ColumnKind kKinds[] = {mysqlds::ColumnKind::kText,
                                                 mysqlds::ColumnKind::kText};
    mysqlds::RowBuffer row(kKinds);
    long total = 0;
    util::Error err = conn->Query(
        "SHOW SESSION STATUS WHERE Variable_name IN ('Handler_read_key', 'Handler_read_next', "
        "'Handler_read_prev', 'Handler_read_first', 'Handler_read_last')",
        {}, row, [&] {
          total += std::stol(std::string(row.Bytes(1)));
          return util::Error();
        });
    EXPECT_FALSE(err) << err.Text();
    return total;
  };
  for (int run = 0; run < 3; ++run) {
    static const mysqlds::ColumnKind kKinds[] = {mysqlds::ColumnKind::kText,
                                                 mysqlds::ColumnKind::kTime};
    mysqlds::RowBuffer row(kKinds);
    int devices = 0;
    const long before = rows_read();
    util::Error err = conn->QueryPlannedAfresh(sql, {}, row, [&] {
      ++devices;
      return util::Error();
    });
    const long read = rows_read() - before;
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(devices, 1000);
    EXPECT_LT(read, 5000) << "run " << run;
  }
  std::vector<model::LocationRecord> latest;
  ASSERT_FALSE(ds_->GetLatestLocations("", &latest));
  EXPECT_EQ(latest.size(), 1000u);
}

}  // namespace
}  // namespace storage_test
