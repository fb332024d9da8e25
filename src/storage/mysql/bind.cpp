/*
 * Ties the program's values to the C client's MYSQL_BIND structures, which hold raw pointers
 * rather than values. BindParams points the binds at the caller's parameters for sending.
 * RowBuffer owns the receiving side: its constructor ties the binds to its slots once, each fetch
 * then overwrites those slots, and after a truncated fetch CompleteTruncated must run before Bytes
 * is read.
 */
#include "storage/mysql/bind.h"

#include <algorithm>

#include "storage/mysql/errors.h"

namespace mysqlds {
namespace {

// 255 characters of up to 4 bytes each.
constexpr size_t kInitialTextBuffer = 1024;

}  // namespace

// The binds point into params itself, so that array must stay in place, like the text it refers
// to, until the statement has run.
void BindParams(std::span<const Param> params, std::vector<MYSQL_BIND>* binds) {
  binds->assign(params.size(), MYSQL_BIND{});
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    MYSQL_BIND& b = (*binds)[i];
    switch (p.kind) {
      case Param::Kind::kNull:
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
      case Param::Kind::kInt:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<int64_t*>(&p.int_value);
        break;
      case Param::Kind::kDouble:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(&p.double_value);
        break;
      case Param::Kind::kText:
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(p.text.data());
        b.buffer_length = p.text.size();
        break;
    }
  }
}

RowBuffer::RowBuffer(std::span<const ColumnKind> kinds) : slots_(kinds.size()) {
  // From here on slots_ must not grow or move: the binds keep the addresses of its elements and of
  // their byte buffers.
  binds_.assign(kinds.size(), MYSQL_BIND{});
  for (size_t i = 0; i < kinds.size(); ++i) {
    Slot& s = slots_[i];
    MYSQL_BIND& b = binds_[i];
    s.kind = kinds[i];
    b.is_null = &s.is_null;
    b.error = &s.error;
    b.length = &s.length;
    switch (s.kind) {
      case ColumnKind::kText:
      case ColumnKind::kBits:
        // Eight bytes hold the widest BIT column, which has 64 bits.
        s.bytes.resize(s.kind == ColumnKind::kText ? kInitialTextBuffer : 8);
        // A BIT value arrives as its raw bytes when fetched into a byte buffer.
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = s.bytes.data();
        b.buffer_length = s.bytes.size();
        break;
      case ColumnKind::kInt:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &s.int_value;
        break;
      case ColumnKind::kDouble:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &s.double_value;
        break;
      case ColumnKind::kTime:
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &s.time;
        break;
    }
  }
}

util::Error RowBuffer::CompleteTruncated(MYSQL_STMT* stmt) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!s.error) continue;
    // A larger buffer cannot help a number or time that does not fit its fixed type, so the row
    // fails.
    if (s.kind != ColumnKind::kText && s.kind != ColumnKind::kBits) {
      return util::Error::Make("列 " + std::to_string(i + 1) + " 的值超出了字段的取值范围");
    }
    std::vector<char> full(s.length);
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_BLOB;
    b.buffer = full.data();
    b.buffer_length = full.size();
    unsigned long length = 0;
    b.length = &length;
    if (mysql_stmt_fetch_column(stmt, &b, static_cast<unsigned>(i), 0) != 0) {
      return StatementError(stmt);
    }
    // The client keeps its own copy of the binds, so the full value goes beside the bound
    // buffer; Bytes() takes it while the row's length exceeds that buffer.
    full.resize(std::min<size_t>(length, full.size()));
    s.overflow = std::move(full);
    s.error = 0;
  }
  return {};
}

std::string_view RowBuffer::Bytes(size_t i) const {
  const Slot& s = slots_[i];
  // The row's length picks the buffer, so an old overflow is not taken for the current value: 3000
  // bytes come from overflow, and a next row of 20 bytes comes from bytes again.
  if (s.length > s.bytes.size()) return {s.overflow.data(), s.overflow.size()};
  return {s.bytes.data(), s.length};
}

}  // namespace mysqlds
