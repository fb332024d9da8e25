// A window statement with its parameters written in as literals, for EXPLAIN in tests.
#pragma once

#include <string>

#include "storage/mysql/window_query.h"

namespace storage_test {

inline std::string Inlined(const mysqlds::WindowStatement& st) {
  std::string out;
  size_t next = 0;
  for (char ch : st.sql) {
    if (ch != '?') {
      out += ch;
      continue;
    }
    const mysqlds::Param& p = st.params.at(next++);
    out += p.kind == mysqlds::Param::Kind::kInt ? std::to_string(p.int_value)
                                                : "'" + std::string(p.text) + "'";
  }
  return out;
}

}  // namespace storage_test
