#include "util/sonyflake.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <fmt/format.h>

#include "logging/logger.h"
#include "util/sonyflake_shared.h"
#include "util/time.h"

namespace sonyflake {
namespace {

constexpr int kMaxSequence = (1 << kSequenceBits) - 1;
constexpr int64_t kTimeLimit = int64_t{1} << kTimeBits;

// The process-wide generator; replaced as a whole by Init while request threads may read it.
std::atomic<std::shared_ptr<Generator>> generator;
// The process-wide observer of issued identifiers (metrics); none by default.
std::atomic<std::shared_ptr<Observer>> observer;

// Reads exactly YYYY-MM-DD with a day valid for its month. Written by hand because
// absl::ParseTime's %Y/%m/%d accept signs and fewer digits.
std::optional<absl::CivilDay> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t pos, size_t len) -> std::optional<int> {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  std::optional<int> year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  int days_in_month = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  if (*day > days_in_month) return std::nullopt;
  return absl::CivilDay(*year, *month, *day);
}

}  // namespace

// The zero instant when the text does not read, and 2014-09-01 00:00:00 UTC in place of
// the zero instant.
absl::Time StartInstant(std::string_view text) {
  absl::Time start = util::Time::ZeroInstant();
  if (std::optional<absl::CivilDay> day = ParseDate(text)) {
    start = absl::FromCivil(*day, absl::UTCTimeZone());
  }
  if (start == util::Time::ZeroInstant()) {
    start = absl::FromCivil(absl::CivilDay(2014, 9, 1), absl::UTCTimeZone());
  }
  return start;
}

bool StartTimeReadable(std::string_view text) {
  std::optional<absl::CivilDay> day = ParseDate(text);
  return day && absl::FromCivil(*day, absl::UTCTimeZone()) != util::Time::ZeroInstant();
}

namespace {

// Whole 10-ms units since 1970, truncated toward zero (absl durations cover years that
// nanoseconds in 64 bits do not).
int64_t UnitsOf(absl::Time t) {
  absl::Duration remainder;
  return absl::IDivDuration(t - absl::UnixEpoch(), absl::Milliseconds(10), &remainder);
}

util::Error ListSystemAddresses(std::vector<HostAddress>* out) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return util::Error::Make(fmt::format("getifaddrs: {}", std::strerror(errno)));
  }
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
  out->clear();
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    HostAddress entry;
    const sockaddr* sa = it->ifa_addr;
    if (sa != nullptr && sa->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
      entry.ip.assign(b, b + 4);
    } else if (sa != nullptr && sa->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
      const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
      entry.ip.assign(b, b + 16);
    } else {
      entry.ip_network = false;
    }
    out->push_back(std::move(entry));
  }
  return {};
}

// The 4-byte form of an address: 4 bytes unchanged, IPv4-mapped IPv6 by its last four.
std::optional<std::array<uint8_t, 4>> AsIPv4(const std::vector<uint8_t>& ip) {
  if (ip.size() == 4) return std::array<uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return std::nullopt;
  }
  if (ip[10] != 0xFF || ip[11] != 0xFF) return std::nullopt;
  return std::array<uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

// The fields of a State word: the unit in the upper 55 bits, then the early flag, then
// the 8-bit sequence.
struct StateWord {
  int64_t unit = 0;
  bool early = false;
  int sequence = 0;

  static StateWord Decode(uint64_t word) {
    return {static_cast<int64_t>(word >> (kSequenceBits + 1)), ((word >> kSequenceBits) & 1) != 0,
            static_cast<int>(word & kMaxSequence)};
  }
  uint64_t Encode() const {
    return (static_cast<uint64_t>(unit) << (kSequenceBits + 1)) |
           (static_cast<uint64_t>(early) << kSequenceBits) | static_cast<uint64_t>(sequence);
  }
};

// The state after one identifier taken at unit `current` by a generator whose start time
// is `start_units`.
StateWord Advance(StateWord last, int64_t current, int64_t start_units) {
  // Nothing issued since the start: the start unit counts as used up, so that the first
  // call in or before it moves on to the next unit.
  if (last.unit < start_units) last = {start_units, false, kMaxSequence};
  if (last.unit < current) return {current, false, 0};
  // The clock stands still or went back: go on counting in the last unit taken.
  if (last.sequence < kMaxSequence) return {last.unit, last.early, last.sequence + 1};
  return {last.unit + 1, true, 0};
}

bool MachineIdOutOfRange(const config::SonyFlakeConfig& settings) {
  return settings.MachineId && (*settings.MachineId < 0 || *settings.MachineId > 0xFFFF);
}

}  // namespace

Host Host::System() {
  Host host;
  host.now_nanos = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  host.sleep_nanos = [](int64_t nanos) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
  };
  host.list_addresses = &ListSystemAddresses;
  return host;
}

std::optional<uint16_t> MachineIdFrom(const std::vector<HostAddress>& addresses) {
  for (const HostAddress& entry : addresses) {
    if (!entry.ip_network) continue;
    std::optional<std::array<uint8_t, 4>> v4 = AsIPv4(entry.ip);
    // Loopback (127/8, and ::1 which has no 4-byte form) is never private, so the
    // private-range test below passes over it as well.
    if (!v4) continue;
    const auto& b = *v4;
    bool is_private =
        b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
    if (is_private) return static_cast<uint16_t>(b[2] * 256 + b[3]);
  }
  return std::nullopt;
}

util::Error Generator::Create(const std::optional<config::SonyFlakeConfig>& settings, Host host,
                              State* shared, std::unique_ptr<Generator>* out) {
  out->reset();
  if (!settings) return util::Error::Make("[sonyFlake] 缺少 SonyFlake 配置");
  absl::Time start = StartInstant(settings->StartTime);
  if (start > absl::FromUnixNanos(host.now_nanos())) {
    return util::Error::Make("[sonyFlake] 开始时间晚于当前时间");
  }
  uint16_t machine_id = 0;
  if (settings->MachineId) {
    if (MachineIdOutOfRange(*settings)) {
      return util::Error::Make(
          fmt::format("[sonyFlake] MachineId {} 超出范围 0-65535", *settings->MachineId));
    }
    machine_id = static_cast<uint16_t>(*settings->MachineId);
  } else {
    std::vector<HostAddress> addresses;
    if (util::Error err = host.list_addresses(&addresses)) return err;
    std::optional<uint16_t> found = MachineIdFrom(addresses);
    if (!found) return util::Error::Make("[sonyFlake] 没有私有 IPv4 地址");
    machine_id = *found;
  }
  out->reset(new Generator(UnitsOf(start), machine_id, std::move(host), shared));
  return {};
}

Generator::Generator(int64_t start_units, uint16_t machine_id, Host host, State* shared)
    : start_units_(start_units),
      machine_id_(machine_id),
      host_(std::move(host)),
      state_(shared != nullptr ? shared : &own_) {}

util::Error Generator::NextId(uint64_t* id) {
  uint64_t seen = state_->word.load(std::memory_order_relaxed);
  StateWord next;
  int64_t now = 0;
  int64_t current = 0;
  do {
    now = host_.now_nanos();
    current = now / kUnitNanos;
    next = Advance(StateWord::Decode(seen), current, start_units_);
  } while (!state_->word.compare_exchange_weak(seen, next.Encode(), std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
  // A unit taken because the one before was used up is not drawn from before it begins.
  if (next.early && next.unit > current) {
    host_.sleep_nanos((next.unit - current) * kUnitNanos - now % kUnitNanos);
    if (std::shared_ptr<Observer> o = observer.load()) o->WaitedForNextUnit();
  }
  const int64_t elapsed = next.unit - start_units_;
  if (elapsed >= kTimeLimit) {
    *id = 0;
    return util::Error::Make("[sonyFlake] 超出时间上限");
  }
  *id = (static_cast<uint64_t>(elapsed) << (kSequenceBits + kMachineBits)) |
        (static_cast<uint64_t>(next.sequence) << kMachineBits) | machine_id_;
  return {};
}

void Init(const std::optional<config::SonyFlakeConfig>& settings) {
  State* shared = nullptr;
  if (util::Error err = InheritedState(&shared)) {
    // Drawing from a state of its own could repeat the identifiers of the other workers.
    LOG_ERROR(err.Text());
    generator.store(nullptr);
    return;
  }
  Init(settings, Host::System(), shared);
}

void Init(const std::optional<config::SonyFlakeConfig>& settings, Host host, State* shared) {
  LOG_DEBUG("[sonyFlake] 初始化");
  std::unique_ptr<Generator> created;
  util::Error err = Generator::Create(settings, std::move(host), shared, &created);
  // A machine id setting out of range is an operator's mistake worth a line; the other
  // failures pass silently and show as the requests' "no generator" answer.
  if (err && settings && MachineIdOutOfRange(*settings)) LOG_ERROR(err.Text());
  generator.store(std::shared_ptr<Generator>(std::move(created)));
}

std::string NextStrId() {
  std::shared_ptr<Generator> current = generator.load();
  if (!current) return "";
  uint64_t id = 0;
  if (current->NextId(&id)) return "0";
  if (std::shared_ptr<Observer> o = observer.load()) o->Issued();
  return std::to_string(id);
}

bool HasGenerator() { return generator.load() != nullptr; }

void SetObserver(std::shared_ptr<Observer> o) { observer.store(std::move(o)); }

}  // namespace sonyflake
