// The frames between the workers of a host and the worker that writes the location reports
// of them all: a request carries one write (a post's row, or a batch's rows), an answer its
// result and one outcome per row. A frame is its body's length (4 bytes) and the body;
// integers are little-endian, texts are prefixed with their length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/location_record.h"
#include "storage/database.h"
#include "util/error.h"

namespace shared_write {

// The largest body either side accepts (a batch of the largest rows fits many times).
inline constexpr size_t kMaxFrameBody = 64u << 20;

struct Request {
  uint64_t id = 0;
  bool batch = false;
  std::vector<model::LocationRecord> rows;
};

struct Answer {
  uint64_t id = 0;
  util::Error result;
  std::vector<database::StoreOutcome> outcomes;
};

// Appends the whole frame to *out.
void AppendRequest(uint64_t id, bool batch, std::span<const model::LocationRecord> rows,
                   std::string* out);
inline void AppendRequest(const Request& request, std::string* out) {
  AppendRequest(request.id, request.batch, request.rows, out);
}
void AppendAnswer(const Answer& answer, std::string* out);

// The address of the abstract local socket called name (a leading NUL: nothing on disk, gone
// with its last descriptor).
inline std::string AbstractSocketPath(std::string_view name) {
  return std::string(1, '\0').append(name);
}

// Reads a frame's body; false when it is not a well-formed frame of its kind.
bool ReadRequest(std::string_view body, Request* request);
bool ReadAnswer(std::string_view body, Answer* answer);

// The frames complete at the front of buffer: calls fn(body) for each, in order, and
// returns how many bytes they took (the rest is a frame still arriving). *too_large is
// set when a frame announces a body larger than kMaxFrameBody (the stream is unusable).
template <class Fn>
size_t ForEachFrame(std::string_view buffer, bool* too_large, Fn&& fn) {
  size_t at = 0;
  *too_large = false;
  while (buffer.size() - at >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + at);
    const size_t length =
        size_t{p[0]} | size_t{p[1]} << 8 | size_t{p[2]} << 16 | size_t{p[3]} << 24;
    if (length > kMaxFrameBody) {
      *too_large = true;
      return at;
    }
    if (buffer.size() - at - 4 < length) break;
    fn(buffer.substr(at + 4, length));
    at += 4 + length;
  }
  return at;
}

// The bytes read from a stream that are not yet whole frames.
class FrameBuffer {
 public:
  // Room for the next read, at least a chunk.
  std::span<char> Space() {
    if (bytes_.size() - used_ < kChunk) bytes_.resize(used_ + kChunk);
    return std::span(bytes_.data() + used_, bytes_.size() - used_);
  }
  // n bytes arrived in Space(): calls fn(body) for each frame now whole and drops them.
  // False when a frame announces a body larger than kMaxFrameBody.
  template <class Fn>
  bool Arrived(size_t n, Fn&& fn) {
    used_ += n;
    bool too_large = false;
    const size_t taken =
        ForEachFrame(std::string_view(bytes_.data(), used_), &too_large, std::forward<Fn>(fn));
    bytes_.erase(0, taken);
    used_ -= taken;
    return !too_large;
  }
  // Forgets what a previous connection left.
  void Clear() { used_ = 0; }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  std::string bytes_;
  size_t used_ = 0;
};

}  // namespace shared_write
