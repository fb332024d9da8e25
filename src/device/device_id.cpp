/*
 * Checks device identifiers by characters rather than bytes. CheckDeviceId decodes the text to
 * code points once, then tests length, control characters and the two ends in that order, and the
 * first broken rule decides the message. CheckDevices applies this to a batch and puts the
 * position in front of the message.
 */
#include "device/device_id.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace device {
namespace {

// The code points of UTF-8 text (the JSON reader has checked it); a byte that starts no
// valid sequence counts as a character of its own.
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    // Covers a stray continuation byte as well as a sequence cut off by the end of the text, so
    // the reads of text[i + k] below stay in bounds.
    if (len == 0 || i + len > text.size()) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For E4 B8 AD, len is 3 and the mask 0x0F,
    // so cp goes from 0x4 to 0x138 to 0x4E2D.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    bool valid = true;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      // Only the lead byte is consumed; the bytes after it are decoded afresh, since one of them
      // may start a valid character.
      out.push_back(b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode's White_Space characters beside the controls among them.
bool IsSpace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

util::Error CheckDeviceId(std::string_view id) {
  if (id.empty()) return {};
  const std::vector<char32_t> chars = CodePoints(id);
  // The limit counts code points: 128 characters of three bytes each are 384 bytes and still pass.
  if (chars.size() > model::LocationRecord::kMaxDeviceIdLength) {
    return util::Error::Make(fmt::format("deviceId 长度必须在 1 到 {} 个字符之间",
                                         model::LocationRecord::kMaxDeviceIdLength));
  }
  for (char32_t c : chars) {
    if (IsControl(c)) return util::Error::Make("deviceId 不能包含控制字符");
  }
  // A text that is not empty yields at least one code point, so front() and back() exist. Tabs and
  // line feeds never get here, as the control check has refused them.
  if (IsSpace(chars.front()) || IsSpace(chars.back())) {
    return util::Error::Make("deviceId 首尾不能有空白字符");
  }
  return {};
}

// Stops at the first element that fails; an empty batch passes. If element 0 is good and element 1
// ends in a space, the error names position 1.
util::Error CheckDevices(std::span<const model::LocationRecord> records) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (util::Error err = CheckDeviceId(records[i].DeviceId)) {
      return util::Error::Make(fmt::format("第 {} 条定位信息 (从 0 起): {}", i, err.Text()));
    }
  }
  return {};
}

}  // namespace device
