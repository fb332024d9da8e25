// Statement parameters and result rows of the MySQL client's binary protocol: Param holds one
// value sent to the server; RowBuffer owns the buffers one fetched row is written into.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace mysqlds {

// One statement parameter. A text parameter refers to the caller's bytes, which must live
// until the statement has run.
struct Param {
  enum class Kind { kNull, kInt, kDouble, kText };
  Kind kind = Kind::kNull;
  int64_t int_value = 0;
  double double_value = 0;
  std::string_view text;

  static Param Null() { return {}; }
  static Param Int(int64_t v) { return {Kind::kInt, v, 0, {}}; }
  static Param Double(double v) { return {Kind::kDouble, 0, v, {}}; }
  static Param Text(std::string_view v) { return {Kind::kText, 0, 0, v}; }
};

// Fills binds (one per param) to point at the params' values.
void BindParams(std::span<const Param> params, std::vector<MYSQL_BIND>* binds);

// How a result column is read back.
enum class ColumnKind { kText, kBits, kInt, kDouble, kTime };

// The receiving buffers of one result row. Text and bit columns start with a buffer that
// holds any VARCHAR(255) value in utf8mb4; a longer value is fetched again in full.
class RowBuffer {
 public:
  explicit RowBuffer(std::span<const ColumnKind> kinds);
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  MYSQL_BIND* Binds() { return binds_.data(); }
  size_t Size() const { return slots_.size(); }
  // After a fetch that reported truncation: fetches every truncated text column in full.
  util::Error CompleteTruncated(MYSQL_STMT* stmt);

  bool IsNull(size_t i) const { return slots_[i].is_null != 0; }
  std::string_view Bytes(size_t i) const;
  int64_t Int(size_t i) const { return slots_[i].int_value; }
  double Double(size_t i) const { return slots_[i].double_value; }
  const MYSQL_TIME& Time(size_t i) const { return slots_[i].time; }

 private:
  struct Slot {
    ColumnKind kind;
    std::vector<char> bytes;     // the bound buffer
    std::vector<char> overflow;  // the whole value when it did not fit
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
    int64_t int_value = 0;
    double double_value = 0;
    MYSQL_TIME time{};
  };
  std::vector<Slot> slots_;
  std::vector<MYSQL_BIND> binds_;
};

}  // namespace mysqlds
