// The identifier generator: 63-bit time-ordered identifiers (39 bits of 10-ms units since
// the start time, 8 bits of sequence, 16 bits of machine id) as decimal text, and the
// holder of the random-identifier settings. The generator's state is one 64-bit word
// advanced by compare-and-swap: its own in a single process, one in shared memory for all
// prefork workers of a host (see util/sonyflake_shared.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/time/time.h>

#include "startup/conf.h"
#include "util/error.h"

namespace sonyflake {

// One entry of the host's interface address list.
struct HostAddress {
  bool ip_network = true;   // false for entries that carry no IP address (link layer ...)
  std::vector<uint8_t> ip;  // 4 or 16 bytes, network order
};

// What the generator reads from the host; the tests replace every part.
struct Host {
  std::function<int64_t()> now_nanos;              // nanoseconds since 1970-01-01 UTC
  std::function<void(int64_t nanos)> sleep_nanos;  // blocks the calling thread
  std::function<util::Error(std::vector<HostAddress>*)> list_addresses;

  // The system clock, std::this_thread::sleep_for and getifaddrs.
  static Host System();
};

// The machine id of the first private IPv4 address (10/8, 172.16/12, 192.168/16; IPv4-mapped
// IPv6 addresses count by their IPv4 part): third byte * 256 + fourth. None when no entry
// qualifies.
std::optional<uint16_t> MachineIdFrom(const std::vector<HostAddress>& addresses);

// The start instant of a StartTime text: the date at 00:00:00 UTC; 2014-09-01 when the text
// does not read as a date (or reads as the zero date).
absl::Time StartInstant(std::string_view text);
// Whether text reads as a start date of its own (StartInstant does not fall back).
bool StartTimeReadable(std::string_view text);

inline constexpr int kSequenceBits = 8;
inline constexpr int kMachineBits = 16;
inline constexpr int kTimeBits = 39;
inline constexpr int64_t kUnitNanos = 10'000'000;  // one time unit: 10 ms

// The state of a generator: the last time unit taken (10-ms units since 1970-01-01 UTC,
// independent of any start time), whether that unit was taken before it began because
// the one before was used up, and the last sequence value, in one word. A zero word is a
// state that has issued nothing. Lives in shared memory between processes: no pointers.
struct State {
  std::atomic<uint64_t> word{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a shared word must be lock-free");

class Generator {
 public:
  // Creates a generator from the settings. StartTime is a date YYYY-MM-DD taken at 00:00:00
  // UTC; an unreadable or empty text means 2014-09-01. MachineId (0-65535), when given,
  // replaces the address rule. Fails when the settings are absent, the start lies after
  // now, MachineId is out of range, or no machine id can be found. The generator advances
  // `shared` (which must outlive it) when given, else a state of its own: generators of any
  // start time that share a state never repeat an identifier of the same machine id.
  static util::Error Create(const std::optional<config::SonyFlakeConfig>& settings, Host host,
                            State* shared, std::unique_ptr<Generator>* out);

  // The next identifier, strictly larger than every earlier one of this state, also when
  // the clock goes back. Waits for the next 10-ms unit when the current one is used up
  // (as do the callers that draw from that unit before it begins). After 2^39 units the
  // result is 0 with an error.
  util::Error NextId(uint64_t* id);

 private:
  Generator(int64_t start_units, uint16_t machine_id, Host host, State* shared);

  const int64_t start_units_;  // 10-ms units from 1970 to the start time
  const uint16_t machine_id_;
  Host host_;
  State own_;
  State* const state_;  // own_ or the shared state
};

// Replaces the process-wide generator from the settings; no generator when creation fails
// (see Generator::Create). A prefork worker draws from the state its master handed over
// (see util/sonyflake_shared.h), any other process from a state of its own. Logs
// "[sonyFlake] 初始化" at debug level.
void Init(const std::optional<config::SonyFlakeConfig>& settings);
// The same with the host's parts and the state given (for tests; null: a state of its own).
void Init(const std::optional<config::SonyFlakeConfig>& settings, Host host, State* shared);
// The next identifier as decimal text; empty when no generator exists, "0" when the
// generator reports an error.
std::string NextStrId();
bool HasGenerator();

// The hook through which a feature counts identifiers (metrics); called on the issuing
// thread, must not block.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Issued() = 0;
  // The current time unit was used up: the generator moved to the next one (and waited
  // for it to begin).
  virtual void WaitedForNextUnit() = 0;
};
// Replaces the process-wide observer (none: nothing is told).
void SetObserver(std::shared_ptr<Observer> observer);

}  // namespace sonyflake

namespace nanoid {
// Keeps the random-identifier settings (nothing reads them). Logs "[nanoid] 初始化".
void Init(const std::optional<config::NanoIdConfig>& settings);
}  // namespace nanoid
