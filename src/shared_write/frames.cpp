/*
 * Turns write requests and their answers into length-prefixed byte frames and back. Writer appends
 * one frame to a string that may already hold others, and Reader takes a body apart in the same
 * order, starting with the kind byte. The format has no field names or tags, so each Append
 * function and its Read counterpart must change together. Reader does not stop at the first bad
 * value: it remembers the failure and hands out zero or empty values, and the Read functions check
 * once at the end.
 */
#include "shared_write/frames.h"

#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>

#include <absl/time/time.h>

namespace shared_write {
namespace {

enum Kind : uint8_t { kRequest = 1, kAnswer = 2 };

class Writer {
 public:
  // Four placeholder bytes hold the length's place until the destructor knows it, so *out is a
  // valid frame only after the Writer is gone. start_ is an offset, which stays right when the
  // string reallocates.
  explicit Writer(std::string* out) : out_(out), start_(out->size()) { out_->append(4, '\0'); }
  // Writes the body's length in front of it.
  ~Writer() {
    const size_t length = out_->size() - start_ - 4;
    for (int i = 0; i < 4; ++i) (*out_)[start_ + i] = static_cast<char>(length >> (8 * i));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_->push_back(static_cast<char>(v >> (8 * i)));
  }
  void Byte(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void Text(std::string_view s) {
    U64(s.size());
    out_->append(s);
  }
  void Double(double v) {
    // The bit pattern is copied, so the value arrives exactly, with no rounding through text.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    U64(bits);
  }
  void Time(const util::Time& t) {
    // Seconds round down, also before 1970, so the nanoseconds that follow are never negative: a
    // quarter of a second before the epoch is written as -1 and 750000000.
    const int64_t seconds = absl::ToUnixSeconds(t.Instant());
    U64(static_cast<uint64_t>(seconds));
    U64(static_cast<uint64_t>(
        absl::ToInt64Nanoseconds(t.Instant() - absl::FromUnixSeconds(seconds))));
    Byte(t.InShanghai() ? 1 : 0);
  }
  void Record(const model::LocationRecord& r) {
    // Members go out in the order of Fields() with nothing to identify them; both ends must
    // therefore have the same list in the same order.
    for (const auto& field : model::LocationRecord::Fields()) {
      std::visit([&](auto ptr) { Member(r.*ptr); }, field.member);
    }
  }

 private:
  template <class V>
  void Member(const V& v) {
    if constexpr (std::is_same_v<V, std::string>) {
      Text(v);
    } else if constexpr (std::is_same_v<V, bool>) {
      Byte(v ? 1 : 0);
    } else if constexpr (std::is_same_v<V, int64_t>) {
      U64(static_cast<uint64_t>(v));
    } else if constexpr (std::is_same_v<V, double>) {
      Double(v);
    } else if constexpr (std::is_same_v<V, util::Time>) {
      Time(v);
    } else {
      // A record member of a type not handled above stops the build here instead of being left out
      // of the frame; Reader::Member needs the same new branch.
      static_assert(std::is_same_v<V, std::optional<util::Time>>);
      Byte(v.has_value() ? 1 : 0);
      if (v) Time(*v);
    }
  }

  std::string* out_;
  size_t start_;
};

// Reads a body front to back; any read past its end fails the reader for good.
class Reader {
 public:
  // Only a view is kept: the body must outlive the reader. Texts are copied out.
  explicit Reader(std::string_view body) : rest_(body) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && rest_.empty(); }
  uint64_t U64() {
    if (!Need(8)) return 0;
    uint64_t v = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and spoil
    // the higher bytes.
    for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(8);
    return v;
  }
  uint8_t Byte() {
    if (!Need(1)) return 0;
    const auto v = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return v;
  }
  bool Flag() {
    const uint8_t v = Byte();
    // Only 0 and 1 are accepted; any other byte fails the whole body.
    if (v > 1) ok_ = false;
    return v == 1;
  }
  std::string Text() {
    const uint64_t n = U64();
    // The announced length is compared with what is left before any text is allocated.
    if (!Need(n)) return {};
    std::string s(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return s;
  }
  double Double() {
    const uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  util::Time Time() {
    const auto seconds = static_cast<int64_t>(U64());
    const auto nanos = static_cast<int64_t>(U64());
    const bool shanghai = Flag();
    // The writer never produces nanoseconds outside one second, so such a value means a malformed
    // body.
    if (nanos < 0 || nanos >= 1'000'000'000) ok_ = false;
    if (!ok_) return {};
    return util::Time(absl::FromUnixSeconds(seconds) + absl::Nanoseconds(nanos), shanghai);
  }
  void Record(model::LocationRecord* r) {
    for (const auto& field : model::LocationRecord::Fields()) {
      std::visit([&](auto ptr) { Member(&(r->*ptr)); }, field.member);
    }
  }
  // A count of elements that each take at least min_size bytes: never more than fit.
  size_t Count(size_t min_size) {
    // Bounds the allocation the caller makes from this number: with 80 bytes left and min_size 8,
    // a count of 11 fails and yields 0. Dividing, rather than multiplying n, cannot overflow. A
    // min_size above an element's real minimum would reject good frames.
    const uint64_t n = U64();
    if (n > rest_.size() / min_size) ok_ = false;
    return ok_ ? static_cast<size_t>(n) : 0;
  }

 private:
  bool Need(uint64_t n) {
    if (ok_ && rest_.size() >= n) return true;
    ok_ = false;
    return false;
  }
  template <class V>
  void Member(V* v) {
    if constexpr (std::is_same_v<V, std::string>) {
      *v = Text();
    } else if constexpr (std::is_same_v<V, bool>) {
      *v = Flag();
    } else if constexpr (std::is_same_v<V, int64_t>) {
      *v = static_cast<int64_t>(U64());
    } else if constexpr (std::is_same_v<V, double>) {
      *v = Double();
    } else if constexpr (std::is_same_v<V, util::Time>) {
      *v = Time();
    } else {
      static_assert(std::is_same_v<V, std::optional<util::Time>>);
      if (Flag()) {
        *v = Time();
      } else {
        v->reset();
      }
    }
  }

  std::string_view rest_;
  bool ok_ = true;
};

// The fewest bytes a record takes: every member at its shortest.
constexpr size_t kMinRecordSize = 8;

}  // namespace

void AppendRequest(uint64_t id, bool batch, std::span<const model::LocationRecord> rows,
                   std::string* out) {
  Writer w(out);
  w.Byte(kRequest);
  w.U64(id);
  w.Byte(batch ? 1 : 0);
  w.U64(rows.size());
  for (const model::LocationRecord& r : rows) w.Record(r);
}

void AppendAnswer(const Answer& answer, std::string* out) {
  Writer w(out);
  w.Byte(kAnswer);
  w.U64(answer.id);
  w.Byte(answer.result ? 1 : 0);
  if (answer.result) {
    w.U64(static_cast<uint64_t>(static_cast<int64_t>(answer.result.StatusCode())));
    w.Text(answer.result.Text());
  }
  w.U64(answer.outcomes.size());
  for (const database::StoreOutcome& o : answer.outcomes) {
    w.Byte(o.repeat ? 1 : 0);
    if (o.repeat) w.Record(o.stored);
  }
}

bool ReadRequest(std::string_view body, Request* request) {
  Reader r(body);
  if (r.Byte() != kRequest) return false;
  request->id = r.U64();
  request->batch = r.Flag();
  request->rows.assign(r.Count(kMinRecordSize), {});
  for (model::LocationRecord& row : request->rows) r.Record(&row);
  // Left-over bytes are as wrong as missing ones. A request that is not a batch must have exactly
  // one row, because StoreRequest takes only the front one. On false, *request may be partly
  // filled.
  return r.AtEnd() && !request->rows.empty() && (request->batch || request->rows.size() == 1);
}

bool ReadAnswer(std::string_view body, Answer* answer) {
  Reader r(body);
  if (r.Byte() != kAnswer) return false;
  answer->id = r.U64();
  answer->result = {};
  if (r.Flag()) {
    const auto status = static_cast<int64_t>(r.U64());
    std::string text = r.Text();
    // Checked on the 64-bit value, before the cast to int could cut it down. 0 stands for an error
    // without a status, so it is rebuilt with Make.
    if (status < 0 || status > 999) return false;
    answer->result = status == 0 ? util::Error::Make(std::move(text))
                                 : util::Error::Status(static_cast<int>(status), std::move(text));
  }
  // An outcome takes at least its one repeat byte, hence the minimum of 1; the stored record
  // follows only for a repeat.
  answer->outcomes.assign(r.Count(1), {});
  for (database::StoreOutcome& o : answer->outcomes) {
    o.repeat = r.Flag();
    if (o.repeat) r.Record(&o.stored);
  }
  return r.AtEnd();
}

}  // namespace shared_write
