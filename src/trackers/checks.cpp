#include "trackers/checks.h"

#include <fmt/format.h>

#include <cmath>

#include "trackers/report.h"
#include "trackers/time_forms.h"

namespace trackers {
namespace {

bool IsSpace(uint32_t c) {
  return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The code points of UTF-8 text; false for a byte that is not part of valid UTF-8.
template <class Fn>
bool ForEachCodePoint(std::string_view s, Fn&& fn) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cont = static_cast<unsigned char>(s[i + k]);
      if ((cont >> 6) != 2) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    fn(c);
    i += n;
  }
  return true;
}

}  // namespace

util::Error CheckLatitude(double value, std::string_view name) {
  if (!std::isfinite(value) || value < -90 || value > 90) {
    return BadInput(fmt::format("{} 超出范围 [-90, 90]", name));
  }
  return {};
}

util::Error CheckLongitude(double value, std::string_view name) {
  if (!std::isfinite(value) || value < -180 || value > 180) {
    return BadInput(fmt::format("{} 超出范围 [-180, 180]", name));
  }
  return {};
}

util::Error CheckFinite(double value, std::string_view name) {
  if (!std::isfinite(value)) return BadInput(fmt::format("{} 不是有限的数", name));
  return {};
}

util::Error CheckReportTime(absl::Time t, absl::Time received, std::string_view name) {
  if (!PlausibleReportTime(t, received)) {
    return BadInput(fmt::format("{} 超出范围 (1970 年之后, 至多比收到时晚一天)", name));
  }
  return {};
}

util::Error CheckDevice(std::string_view device, std::string_view name) {
  if (device.empty()) return {};
  size_t count = 0;
  bool control = false;
  uint32_t first = 0, last = 0;
  bool valid = ForEachCodePoint(device, [&](uint32_t c) {
    if (count == 0) first = c;
    last = c;
    ++count;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) control = true;
  });
  if (!valid) return BadInput(fmt::format("{} 不是有效的 UTF-8 文本", name));
  if (count > 128) return BadInput(fmt::format("{} 长度必须是 1 到 128 个字符", name));
  if (control) return BadInput(fmt::format("{} 不能包含控制字符", name));
  if (IsSpace(first) || IsSpace(last) || first == '\t' || last == '\t') {
    return BadInput(fmt::format("{} 首尾不能有空白", name));
  }
  return {};
}

}  // namespace trackers
