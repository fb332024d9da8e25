// How a batch of location records is cut into multi-row INSERTs: full statements of 100 rows,
// then powers of two, so that few statement shapes exist.
#include <gtest/gtest.h>

#include <numeric>

#include "model/location_record.h"
#include "storage/mysql/batch_insert.h"
#include "storage/mysql/schema.h"

namespace {

TEST(BatchInsert, ChunksCoverTheBatchWithFewShapes) {
  struct Case {
    size_t rows;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {1, {1}},
      {100, {100}},
      {127, {100, 16, 8, 2, 1}},
      {250, {100, 100, 32, 16, 2}},
      {1000, std::vector<size_t>(10, 100)},
  };
  for (const Case& c : cases) EXPECT_EQ(mysqlds::BatchChunks(c.rows), c.chunks) << c.rows;
  for (size_t n = 1; n <= 1000; ++n) {
    std::vector<size_t> chunks = mysqlds::BatchChunks(n);
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), size_t{0}), n);
    for (size_t k : chunks) EXPECT_TRUE(k == 100 || (k < 100 && (k & (k - 1)) == 0)) << n;
  }
}

TEST(BatchInsert, OneGroupOfMarksPerRow) {
  mysqlds::TableDef table{"t", {{"id", "VARCHAR(255)"}, {"n", "INT"}}, {}};
  EXPECT_EQ(mysqlds::MultiRowInsertSql(table, 3),
            "INSERT INTO `t` (`id`, `n`) VALUES (?, ?), (?, ?), (?, ?)");
  std::string sql =
      mysqlds::MultiRowInsertSql(mysqlds::TableOf<model::LocationRecord>(), mysqlds::kBatchRows);
  size_t marks = std::count(sql.begin(), sql.end(), '?');
  EXPECT_EQ(marks, 21 * mysqlds::kBatchRows);
}

}  // namespace
