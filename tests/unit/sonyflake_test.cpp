/*
 * Checks the generator of 63-bit, time-ordered identifiers: their bit layout, the wait when a 10
 * ms unit has used its 256 sequence numbers, and the choice of start time and machine number.
 * Tests with a FakeHost pass the Host from its Make to Generator::Create and compare identifiers
 * and recorded sleeps with hand-worked values. Generators given the same State draw from one
 * sequence, across fake clocks or forked processes. The process-wide functions need a successful
 * Init before NextStrId gives an identifier.
 */
#include "util/sonyflake.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <set>
#include <thread>

#include "util/sonyflake_shared.h"

namespace sonyflake {
namespace {

constexpr int64_t kMs = 1'000'000;

int64_t NanosAt(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return absl::ToUnixNanos(
      absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, ss), absl::UTCTimeZone()));
}

// The elapsed 10 ms units start at bit 24, the sequence fills bits 16 to 23 and the machine number
// the low 16 bits, so identifiers of one machine compare by unit first, then by sequence.
uint64_t Elapsed(uint64_t id) { return id >> 24; }
int Sequence(uint64_t id) { return static_cast<int>((id >> 16) & 0xFF); }
int Machine(uint64_t id) { return static_cast<int>(id & 0xFFFF); }

config::SonyFlakeConfig Settings(std::string start, std::optional<int64_t> machine = {}) {
  return config::SonyFlakeConfig{std::move(start), machine};
}

// A clock that only the test and the generator's sleeps move, and a fixed address list.
struct FakeHost {
  int64_t now = 0;
  std::vector<int64_t> sleeps;
  std::vector<HostAddress> addresses{{true, {192, 168, 1, 20}}};
  bool list_fails = false;

  // The closures keep a pointer to this FakeHost and read its fields when called. A test can move
  // now after the generator exists, but the object must stay alive and in place while the
  // generator is used.
  Host Make() {
    Host host;
    host.now_nanos = [this] { return now; };
    host.sleep_nanos = [this](int64_t nanos) {
      sleeps.push_back(nanos);
      now += nanos;
    };
    host.list_addresses = [this](std::vector<HostAddress>* out) {
      if (list_fails) return util::Error::Make("no list");
      *out = addresses;
      return util::Error();
    };
    return host;
  }
};

std::unique_ptr<Generator> MustCreate(const config::SonyFlakeConfig& settings, FakeHost& host,
                                      State* shared = nullptr) {
  std::unique_ptr<Generator> gen;
  util::Error err = Generator::Create(settings, host.Make(), shared, &gen);
  EXPECT_TRUE(err.Ok()) << err.Text();
  EXPECT_NE(gen, nullptr);
  return gen;
}

uint64_t Next(Generator& gen) {
  uint64_t id = 0;
  util::Error err = gen.NextId(&id);
  EXPECT_TRUE(err.Ok()) << err.Text();
  return id;
}

TEST(SonyflakeTest, LayoutOfFirstIdentifiersInOneUnit) {
  FakeHost host;
  host.now = NanosAt(2024, 1, 1);
  auto gen = MustCreate(Settings("2023-01-01"), host);
  uint64_t first = Next(*gen);
  EXPECT_EQ(first, 52908628377600276u);
  EXPECT_EQ(Elapsed(first), 3153600000u);
  EXPECT_EQ(Machine(first), 276);
  EXPECT_EQ(Next(*gen), first + 65536);  // sequence 1
}

// The fake clock stands still while identifiers are drawn, so 256 of them (sequence 0 to 255)
// empty one unit. The 257th takes the following unit, which begins 10 - 3 = 7 ms later.
TEST(SonyflakeTest, UsedUpUnitWaitsForTheStartOfTheNext) {
  FakeHost host;
  host.now = NanosAt(2024, 1, 1) + 3 * kMs;
  auto gen = MustCreate(Settings("2023-01-01"), host);
  uint64_t first = Next(*gen);
  uint64_t prev = first;
  for (int seq = 1; seq <= 255; ++seq) {
    uint64_t id = Next(*gen);
    ASSERT_EQ(Elapsed(id), Elapsed(first));
    ASSERT_EQ(Sequence(id), seq);
    ASSERT_GT(id, prev);
    prev = id;
  }
  EXPECT_TRUE(host.sleeps.empty());

  uint64_t wrapped = Next(*gen);
  EXPECT_EQ(Elapsed(wrapped), Elapsed(first) + 1);
  EXPECT_EQ(Sequence(wrapped), 0);
  ASSERT_EQ(host.sleeps.size(), 1u);
  EXPECT_EQ(host.sleeps[0], 7 * kMs);
  EXPECT_EQ(host.now, NanosAt(2024, 1, 1) + 10 * kMs);  // woke at the unit it took
}

// The clock is still in unit 0 of the start time, yet no identifier with elapsed 0 comes out: the
// first belongs to unit 1, and the call sleeps the remaining 10 - 4 = 6 ms.
TEST(SonyflakeTest, FirstCallInTheStartUnitWrapsAtOnce) {
  FakeHost host;
  host.now = NanosAt(2024, 1, 1) + 4 * kMs;
  auto gen = MustCreate(Settings("2024-01-01"), host);
  uint64_t id = Next(*gen);
  EXPECT_EQ(Elapsed(id), 1u);
  EXPECT_EQ(Sequence(id), 0);
  EXPECT_EQ(host.sleeps, std::vector<int64_t>{6 * kMs});
}

TEST(SonyflakeTest, ClockGoingBackKeepsCountingInTheLastUnit) {
  FakeHost host;
  host.now = NanosAt(2024, 1, 1) + 5 * kMs;
  auto gen = MustCreate(Settings("2023-01-01"), host);
  uint64_t first = Next(*gen);
  host.now -= 100 * kMs;  // ten units back
  uint64_t prev = first;
  // The rest of the sequence is handed out without a sleep, although the unit now lies ahead of
  // the clock; the single sleep checked at the end belongs to the draw after sequence 255.
  for (int seq = 1; seq <= 255; ++seq) {
    uint64_t id = Next(*gen);
    ASSERT_GT(id, prev);
    ASSERT_EQ(Elapsed(id), Elapsed(first));
    prev = id;
  }
  uint64_t wrapped = Next(*gen);
  EXPECT_GT(wrapped, prev);
  EXPECT_EQ(Elapsed(wrapped), Elapsed(first) + 1);
  // Eleven units ahead of the clock, minus the 5 ms already gone in the current unit.
  EXPECT_EQ(host.sleeps, std::vector<int64_t>{105 * kMs});
}

TEST(SonyflakeTest, StartTimeIsAStrictDateWithFallback) {
  const int64_t now = NanosAt(2024, 6, 1, 12, 0, 0);
  const int64_t fallback = NanosAt(2014, 9, 1);
  struct Case {
    std::string text;
    int64_t start;
  } cases[] = {
      {"2023-01-01", NanosAt(2023, 1, 1)},
      {"2024-02-29", NanosAt(2024, 2, 29)},
      {"2024-06-01", NanosAt(2024, 6, 1)},  // today, before now
      {"2023-1-1", fallback},
      {"2023-01-01 00:00:00", fallback},
      {"", fallback},
      {"2023-02-29", fallback},
      {"1900-02-29", fallback},
      {"2023-13-01", fallback},
      {"2023-04-31", fallback},
      {"0001-01-01", fallback},  // the zero instant
      {" 2023-01-01", fallback},
      {"2023/01/01", fallback},
      {"+023-01-01", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("StartTime '" + c.text + "'");
    FakeHost host;
    host.now = now;
    auto gen = MustCreate(Settings(c.text), host);
    if (!gen) continue;
    // Both instants are cut to whole units before the subtraction. For a start on 2024-06-01 the
    // clock is 12 hours on, which is 12 * 3,600 * 100 = 4,320,000 units.
    EXPECT_EQ(Elapsed(Next(*gen)), static_cast<uint64_t>(now / 10'000'000 - c.start / 10'000'000));
  }
}

TEST(SonyflakeTest, StartAfterNowGivesNoGenerator) {
  FakeHost host;
  host.now = NanosAt(2024, 6, 1, 23, 59, 59);
  std::unique_ptr<Generator> gen;
  EXPECT_FALSE(Generator::Create(Settings("2024-06-02"), host.Make(), nullptr, &gen).Ok());
  EXPECT_EQ(gen, nullptr);
  EXPECT_FALSE(Generator::Create(std::nullopt, host.Make(), nullptr, &gen).Ok());
}

TEST(SonyflakeTest, MachineIdFromFirstPrivateIPv4Address) {
  std::vector<uint8_t> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 172, 16, 5, 6};
  std::vector<uint8_t> link_local{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 2, 3};
  std::vector<uint8_t> loopback6(16, 0);
  loopback6[15] = 1;
  struct Case {
    std::string name;
    std::vector<HostAddress> addresses;
    std::optional<uint16_t> id;
  } cases[] = {
      {"first private wins",
       {{true, {127, 0, 0, 1}}, {true, {172, 15, 0, 1}}, {true, {10, 2, 3, 4}}},
       3 * 256 + 4},
      {"loopback and public only", {{true, {127, 0, 0, 1}}, {true, {8, 8, 8, 8}}}, {}},
      {"empty list", {}, {}},
      {"non-IP entry passed over", {{false, {10, 9, 9, 9}}, {true, {192, 168, 1, 20}}}, 276},
      {"IPv4-mapped IPv6", {{true, loopback6}, {true, mapped}}, 5 * 256 + 6},
      {"other IPv6 passed over", {{true, link_local}, {true, {192, 168, 0, 1}}}, 1},
      {"172.16/12 bounds",
       {{true, {172, 32, 0, 1}}, {true, {192, 169, 0, 1}}, {true, {172, 31, 255, 254}}},
       65534},
      {"11/8 is public", {{true, {11, 0, 0, 1}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MachineIdFrom(c.addresses), c.id);
  }
}

TEST(SonyflakeTest, NoAddressGivesNoGenerator) {
  FakeHost host;
  host.now = NanosAt(2024, 1, 1);
  std::unique_ptr<Generator> gen;
  host.addresses = {{true, {127, 0, 0, 1}}, {true, {8, 8, 8, 8}}};
  EXPECT_FALSE(Generator::Create(Settings("2023-01-01"), host.Make(), nullptr, &gen).Ok());
  // A private address is present this time, so the failure can come only from the list call.
  host.addresses = {{true, {10, 0, 0, 1}}};
  host.list_fails = true;
  EXPECT_FALSE(Generator::Create(Settings("2023-01-01"), host.Make(), nullptr, &gen).Ok());
  EXPECT_EQ(gen, nullptr);
}

TEST(SonyflakeTest, MachineIdSettingReplacesTheAddressRule) {
  struct Case {
    int64_t setting;
    bool ok;
  } cases[] = {{0, true}, {7, true}, {65535, true}, {-1, false}, {65536, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    FakeHost host;
    host.now = NanosAt(2024, 1, 1);
    host.list_fails = true;  // the list is not needed when the id is set
    std::unique_ptr<Generator> gen;
    util::Error err =
        Generator::Create(Settings("2023-01-01", c.setting), host.Make(), nullptr, &gen);
    EXPECT_EQ(err.Ok(), c.ok) << err.Text();
    ASSERT_EQ(gen != nullptr, c.ok);
    if (gen) {
      EXPECT_EQ(Machine(Next(*gen)), c.setting);
    }
  }
}

TEST(SonyflakeTest, GeneratorsOnOneStateShareOneSequence) {
  // Workers of two sets (the second with another start time, as after a change) draw from
  // one state, each with its own view of the same clock moving on 50 us per round.
  const int64_t base = NanosAt(2024, 1, 1);
  State state;
  // Sized at once because the generators hold pointers to these elements; growing the vector later
  // could move them.
  std::vector<FakeHost> hosts(6);
  std::vector<std::unique_ptr<Generator>> gens;
  for (size_t k = 0; k < hosts.size(); ++k) {
    hosts[k].now = base;
    gens.push_back(MustCreate(Settings(k < 3 ? "2023-01-01" : "2023-06-01"), hosts[k], &state));
  }
  // 2023-01-01 to 2023-06-01 is 151 days, or 151 * 8,640,000 = 1,304,640,000 units. A generator of
  // the second set counts that many fewer for the same moment, so adding them to the elapsed bits
  // puts both sets on one scale.
  const uint64_t shift = static_cast<uint64_t>(NanosAt(2023, 6, 1) - NanosAt(2023, 1, 1)) /
                         10'000'000;  // units between the two start times
  std::set<uint64_t> seen;            // as counted from the first start time
  uint64_t last = 0;
  for (int round = 0; round < 2000; ++round) {
    for (size_t k = 0; k < gens.size(); ++k) {
      // A clock that a sleep has already carried past this round's time keeps its value, so no
      // clock runs backwards here.
      hosts[k].now = std::max(hosts[k].now, base + round * 50'000);
      uint64_t id = Next(*gens[k]);
      uint64_t same_start = k < 3 ? id : id + (shift << 24);
      ASSERT_GT(same_start, last) << "round " << round << " generator " << k;
      last = same_start;
      ASSERT_TRUE(seen.insert(same_start).second);
    }
  }
  // 12,000 identifiers in 100 ms of clock: the units filled up and the callers waited.
  size_t sleeps = 0;
  for (const FakeHost& h : hosts) sleeps += h.sleeps.size();
  EXPECT_GT(sleeps, 0u);
}

// In the first unit a stands at 2 ms and b at 3 ms, so b sleeps 7 ms for the next unit. When a
// reaches 6 ms it draws sequence 1 of that same unit and has to sleep the remaining 4 ms.
TEST(SonyflakeTest, ACallerDrawingFromAUnitTakenEarlyWaitsForIt) {
  FakeHost a, b;
  a.now = b.now = NanosAt(2024, 1, 1) + 2 * kMs;
  State state;
  auto first = MustCreate(Settings("2023-01-01"), a, &state);
  auto second = MustCreate(Settings("2023-01-01"), b, &state);
  for (int i = 0; i < 256; ++i) Next(*first);  // the unit is used up
  b.now += 1 * kMs;
  uint64_t id = Next(*second);  // takes the next unit and waits for it
  EXPECT_EQ(Sequence(id), 0);
  EXPECT_EQ(b.sleeps, std::vector<int64_t>{7 * kMs});
  a.now += 4 * kMs;
  uint64_t after = Next(*first);  // the same unit, still ahead of this caller's clock
  EXPECT_EQ(Elapsed(after), Elapsed(id));
  EXPECT_EQ(Sequence(after), 1);
  EXPECT_EQ(a.sleeps, std::vector<int64_t>{4 * kMs});
}

// The processes use the same machine number 9, so nothing but the sequence in the shared block
// keeps their identifiers apart. Exit status 2, 3 or 4 tells whether the creation, a draw or the
// write to the pipe failed.
TEST(SonyflakeTest, ProcessesOnASharedBlockNeverRepeat) {
  std::unique_ptr<shm::SharedBlock> block;
  ASSERT_FALSE(CreateSharedState(&block));
  State* state = StateIn(*block);
  ASSERT_NE(state, nullptr);
  constexpr int kProcesses = 4, kEach = 3000;
  std::vector<std::pair<pid_t, int>> children;  // pid, read end of its pipe
  for (int p = 0; p < kProcesses; ++p) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      std::unique_ptr<Generator> gen;
      if (Generator::Create(Settings("2023-01-01", 9), Host::System(), state, &gen)) _exit(2);
      std::vector<uint64_t> ids(kEach);
      for (uint64_t& id : ids) {
        if (gen->NextId(&id)) _exit(3);
      }
      const char* data = reinterpret_cast<const char*>(ids.data());
      size_t left = ids.size() * sizeof(uint64_t);
      while (left > 0) {
        ssize_t n = write(fds[1], data, left);
        if (n <= 0) _exit(4);
        data += n;
        left -= static_cast<size_t>(n);
      }
      _exit(0);
    }
    // The parent drops its write end before the next fork, so this child alone holds it. If the
    // child ends early, read then returns 0 and the parent does not wait for ever.
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  std::set<uint64_t> all;
  for (auto [pid, fd] : children) {
    std::vector<uint64_t> ids(kEach);
    char* data = reinterpret_cast<char*>(ids.data());
    size_t got = 0, want = ids.size() * sizeof(uint64_t);
    // The pipe is emptied before waitpid, because a child blocked on a full pipe would never exit.
    for (ssize_t n; got < want && (n = read(fd, data + got, want - got)) > 0;) got += n;
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, want);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kProcesses * kEach));
}

class SonyflakeProcessTest : public ::testing::Test {
 protected:
  // The process-wide generator must not outlive the fake host it reads.
  void TearDown() override { Init(std::nullopt); }
};

TEST_F(SonyflakeProcessTest, NextStrIdTextAndAbsentGenerator) {
  FakeHost host;
  host.now = NanosAt(2024, 1, 1);
  Init(Settings("2023-01-01"), host.Make(), nullptr);
  ASSERT_TRUE(HasGenerator());
  EXPECT_EQ(NextStrId(), "52908628377600276");

  // A failed creation after a success leaves no generator.
  Init(Settings("2025-01-01"), host.Make(), nullptr);
  EXPECT_FALSE(HasGenerator());
  EXPECT_EQ(NextStrId(), "");
  Init(std::nullopt);
  EXPECT_EQ(NextStrId(), "");
}

// Counted from 1970-01-01 the elapsed value is 2^39 - 1, the most that 39 bits hold. The 256th
// identifier adds sequence 255 and machine 65535, so 39 + 8 + 16 = 63 bits are ones. The next draw
// would need unit 2^39 and yields the text 0, not the empty text of an absent generator.
TEST_F(SonyflakeProcessTest, LargestIdentifierThenTimeLimit) {
  FakeHost host;
  host.now = ((int64_t{1} << 39) - 1) * 10'000'000;  // the last unit after 1970-01-01
  Init(Settings("1970-01-01", 65535), host.Make(), nullptr);
  std::string id;
  for (int i = 0; i < 256; ++i) id = NextStrId();
  EXPECT_EQ(id, "9223372036854775807");  // 2^63 - 1
  EXPECT_EQ(NextStrId(), "0");
  EXPECT_EQ(NextStrId(), "0");
}

TEST(SonyflakeTest, ConcurrentCallersGetDistinctIdentifiers) {
  std::unique_ptr<Generator> gen;
  ASSERT_TRUE(Generator::Create(Settings("2023-01-01", 1), Host::System(), nullptr, &gen).Ok());
  constexpr int kThreads = 4, kPerThread = 1000;
  // A thread appends just to its own inner vector, so no lock is needed. A failed draw adds
  // nothing and shows up as a total below 4,000.
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        uint64_t id = 0;
        if (gen->NextId(&id).Ok()) ids[t].push_back(id);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& v : ids) {
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace sonyflake
