/*
 * Makes numbered location reports, posts them from several threads and compares the table with the
 * answers received. A report's number and tag determine its whole content, so the expected record
 * can be rebuilt later from the number alone. Each load thread takes the next number from a shared
 * counter, posts that report, classifies the answer and appends one outcome under a mutex. The
 * table check then joins rows to outcomes twice: by the id in the answer, and by the number at the
 * end of the description. It needs the outcomes of a finished load, because a row whose outcome is
 * still missing counts as never sent.
 */
#include "reliability_support.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "http/json_reader.h"
#include "support/http_client.h"

namespace reliability {
namespace {

// Envelopes are matched byte for byte, so a changed member order or an added space turns an answer
// into kUnexpected.
constexpr std::string_view kOkPrefix = R"({"code":200,"data":)";
constexpr std::string_view kOkSuffix = R"(,"msg":"OK"})";
constexpr std::string_view kErrPrefix = R"({"code":500,"data":null,"msg":)";

// Takes n as seconds of a day and wraps after 86400: 3725 gives 01:02:05.
std::string Clock3(int n) {
  return fmt::format("{:02}:{:02}:{:02}", (n / 3600) % 24, (n / 60) % 60, n % 60);
}

util::Time ParseTime(const std::string& text) {
  util::Time t;
  if (!text.empty()) (void)t.UnmarshalJSON("\"" + text + "\"");
  return t;
}

// FromRow reads the columns by position: 4 to 9 are the numbers, 10 to 19 the texts. A change of
// order here needs the same change there.
constexpr const char* kColumns =
    "id, callback_time, location_time, location_type, latitude, longitude, accuracy, "
    "altitude, bearing, speed, country, province, city, district, street, street_number, "
    "city_code, ad_code, address, description";

model::LocationRecord FromRow(const std::vector<std::string>& row) {
  model::LocationRecord r;
  r.Id = row[0];
  r.CallbackTime = ParseTime(row[1]);
  r.LocationTime = ParseTime(row[2]);
  r.LocationType = std::strtoll(row[3].c_str(), nullptr, 10);
  double* numbers[] = {&r.Latitude, &r.Longitude, &r.Accuracy, &r.Altitude, &r.Bearing, &r.Speed};
  for (int i = 0; i < 6; ++i) *numbers[i] = std::strtod(row[4 + i].c_str(), nullptr);
  std::string* texts[] = {&r.Country,      &r.Province, &r.City,   &r.District, &r.Street,
                          &r.StreetNumber, &r.CityCode, &r.AdCode, &r.Address,  &r.Description};
  for (int i = 0; i < 10; ++i) *texts[i] = row[10 + i];
  return r;
}

}  // namespace

// Report 1500 has type 3, latitude 31.5, longitude 121.5, altitude 376 and bearing 60.5. fmt
// prints a double as the shortest text that reads back to the same value, which lets the check
// compare with == and no tolerance.
std::string LocationBody(const std::string& tag, int n) {
  return fmt::format(
      R"({{"callbackTime":"2031-02-03 {}","locationTime":"2031-02-04 {}","locationType":{},)"
      R"("latitude":{},"longitude":{},"accuracy":1.5,"altitude":{},"bearing":{},"speed":2.25,)"
      R"("country":"中国","province":"上海","city":"上海市","district":"浦东新区",)"
      R"("street":"世纪大道","streetNumber":"{}号","cityCode":"021","adCode":"310115",)"
      R"("address":"上海市浦东新区世纪大道{}号","description":"{}-{}"}})",
      Clock3(n), Clock3(n + 1), n % 7 + 1, fmt::format("{}", 30 + n / 1000.0),
      fmt::format("{}", 120 + n / 1000.0), fmt::format("{}", 1 + n * 0.25), n % 360 + 0.5, n, n,
      tag, n);
}

// Repeats the formulas of LocationBody and must change together with them, or every stored answer
// is reported as different.
model::LocationRecord ExpectedRecord(const std::string& tag, int n) {
  model::LocationRecord r;
  r.CallbackTime = ParseTime("2031-02-03 " + Clock3(n));
  r.LocationTime = ParseTime("2031-02-04 " + Clock3(n + 1));
  r.LocationType = n % 7 + 1;
  r.Latitude = 30 + n / 1000.0;
  r.Longitude = 120 + n / 1000.0;
  r.Accuracy = 1.5;
  r.Altitude = 1 + n * 0.25;
  r.Bearing = n % 360 + 0.5;
  r.Speed = 2.25;
  r.Country = "中国";
  r.Province = "上海";
  r.City = "上海市";
  r.District = "浦东新区";
  r.Street = "世纪大道";
  r.StreetNumber = fmt::format("{}号", n);
  r.CityCode = "021";
  r.AdCode = "310115";
  r.Address = fmt::format("上海市浦东新区世纪大道{}号", n);
  r.Description = fmt::format("{}-{}", tag, n);
  return r;
}

bool StoredRecord(std::string_view body, model::LocationRecord* out) {
  if (!body.starts_with(kOkPrefix) || !body.ends_with(kOkSuffix)) return false;
  body.remove_prefix(kOkPrefix.size());
  body.remove_suffix(kOkSuffix.size());
  *out = model::LocationRecord();
  // json::Read yields a true value on failure, hence the negation. A record without an id does not
  // count as stored, since no row could be looked up for it.
  return !json::Read(body, out) && !out->Id.empty();
}

std::optional<std::string> ErrorMessage(std::string_view body) {
  if (!body.starts_with(kErrPrefix) || !body.ends_with("}")) return std::nullopt;
  body.remove_prefix(kErrPrefix.size());
  body.remove_suffix(1);
  // What remains must be one JSON string: a further member after msg would leave text such as
  // "x","a":1, which does not validate.
  if (json::Validate(body) || !body.starts_with('"')) return std::nullopt;
  return json::Unquote(body);
}

// --- the load ---

PostLoad::PostLoad(Options options) : options_(std::move(options)) {}

// The threads use this object's members, and destroying a std::thread that is still joinable ends
// the program.
PostLoad::~PostLoad() { Stop(); }

void PostLoad::Start() {
  for (int i = 0; i < options_.connections; ++i) threads_.emplace_back([this] { Drive(); });
}

void PostLoad::Stop() {
  stop_ = true;
  Join();
}

// With no total and no stop_on_refused this blocks until stop_ is set. The joinable test lets
// Stop, Join and the destructor follow one another.
void PostLoad::Join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

int PostLoad::Done() const {
  int sum = 0;
  for (const auto& c : counts_) sum += c.load();
  return sum;
}

std::vector<Outcome> PostLoad::Outcomes() const {
  std::lock_guard lock(mu_);
  return outcomes_;
}

void PostLoad::Record(Outcome o) {
  // Counted before it is appended, so while the load runs Done() can be ahead of Outcomes().
  counts_[static_cast<int>(o.kind)]++;
  std::lock_guard lock(mu_);
  outcomes_.push_back(std::move(o));
}

void PostLoad::Drive() {
  testsupport::HttpClient client;
  const std::vector<std::string> headers = {"Content-Type: application/json"};
  while (!stop_) {
    // Each number is claimed once across the threads. With a total of 2000 the reports are 0 to
    // 1999, and a thread that draws a higher number ends.
    int n = next_++;
    if (options_.total >= 0 && n >= options_.total) return;
    Outcome o;
    o.n = n;
    testsupport::HttpResponse r;
    bool sent = false, answered = false, refused = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool reused = client.Connected() && options_.keep_alive;
      if (!reused && !client.Connect(options_.port)) {
        refused = attempt == 0;  // a refused resend counts as the request without answer
        break;
      }
      o.sent = Clock::now();
      sent = client.Send(testsupport::BuildRequest("POST", "/record/location/post", headers,
                                                   LocationBody(options_.tag, n)));
      // marked_ is read after Send returns, so a Mark() during the send yields false, and true
      // proves that the whole request went out earlier.
      o.sent_before_mark = sent && !marked_;
      answered = sent && client.Read(&r);
      if (answered) break;
      bool idle_close = reused && !client.PartialAnswer();
      o.partial = sent && client.PartialAnswer();
      client.Close();
      // The resend carries the same n. Had the server stored the first request after all,
      // CheckStore would find the description in two rows.
      if (!idle_close || !options_.resend_after_idle_close || attempt > 0) break;
      resent_++;
    }
    if (refused) {
      o.kind = Outcome::Kind::kRefused;
      o.sent = o.ended = Clock::now();
      o.sent_before_mark = !marked_;
      Record(std::move(o));
      if (options_.stop_on_refused) return;
      // Keeps a thread from spinning while nothing listens. The refused number is used up and not
      // tried again.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    o.ended = Clock::now();
    if (!answered) {
      o.kind = Outcome::Kind::kNoAnswer;
    } else if (r.status == 200 && StoredRecord(r.body, &o.record)) {
      o.kind = Outcome::Kind::kStored;
    } else if (auto msg = ErrorMessage(r.body); r.status == 200 && msg) {
      o.kind = Outcome::Kind::kError;
      o.detail = *msg;
    } else {
      // An error envelope under a status other than 200 also ends here.
      o.kind = Outcome::Kind::kUnexpected;
      o.detail = fmt::format("{} {}", r.status, r.body.substr(0, 300));
    }
    if (answered) {
      auto connection = r.Header("Connection");
      // Closing now makes the next report open a new connection, so it is not taken for one lost
      // on a reused connection.
      if (connection && *connection == "close") client.Close();
    }
    Record(std::move(o));
    if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
  }
}

// --- the check ---

StoreCheck CheckStore(const testsupport::MysqlEnv& env, const std::string& db,
                      const std::vector<Outcome>& outcomes, const std::string& tag) {
  StoreCheck check;
  auto problem = [&](std::string text) {
    if (check.problems.size() < 20) check.problems.push_back(std::move(text));
  };
  std::map<std::string, model::LocationRecord> by_id;
  std::map<std::string, int> by_description;
  // The tag enters the pattern as it is, so it must contain no quote, % or _.
  auto rows = testsupport::QueryRows(
      env, db,
      fmt::format("SELECT {} FROM location_record WHERE description LIKE '{}-%'", kColumns, tag));
  for (const auto& row : rows) {
    model::LocationRecord r = FromRow(row);
    if (!by_id.emplace(r.Id, r).second) problem("id in two rows: " + r.Id);
    // Testing for exactly 2 reports a description once, however many rows share it.
    if (++by_description[r.Description] == 2) problem("stored twice: " + r.Description);
  }
  check.rows = rows.size();
  std::set<int> sent, unanswered;
  for (const Outcome& o : outcomes) {
    // A refused report never left the client, so a row for it is reported as never sent.
    if (o.kind != Outcome::Kind::kRefused) sent.insert(o.n);
    if (o.kind == Outcome::Kind::kNoAnswer) unanswered.insert(o.n);
    if (o.kind != Outcome::Kind::kStored) continue;
    ++check.stored_answers;
    model::LocationRecord expected = ExpectedRecord(tag, o.n);
    // The id is known only from the answer. Copying it makes the comparison cover the other
    // members.
    expected.Id = o.record.Id;
    if (!(o.record == expected)) problem(fmt::format("answer {} differs from what was sent", o.n));
    auto it = by_id.find(o.record.Id);
    if (it == by_id.end()) {
      problem(fmt::format("answered as stored, no row: report {} id {}", o.n, o.record.Id));
    } else if (!(it->second == o.record)) {
      problem(fmt::format("row {} differs from its answer (report {})", o.record.Id, o.n));
    }
  }
  for (const auto& [description, count] : by_description) {
    // Skips the tag and the hyphen: "term-12" with a tag of 4 characters is read from offset 5,
    // giving 12.
    int n = std::atoi(description.c_str() + tag.size() + 1);
    if (!sent.contains(n)) problem("a row of a report never sent: " + description);
    // A request the server did not answer must not have been stored: its client cannot
    // tell, and sends it again.
    if (unanswered.contains(n)) problem("stored, but never answered: " + description);
  }
  return check;
}

// --- process helpers ---

size_t RaiseOpenFileLimit(size_t want) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < want && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, want);
    setrlimit(RLIMIT_NOFILE, &rl);
    // Read again because setrlimit may fail. With a soft limit of 1024, a hard limit of 4096 and
    // want 10000, the result is 4096.
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  return rl.rlim_cur;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // atol skips the blanks after the colon and stops before the unit. If the process is gone the
    // file does not open, and the result is 0.
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int LoadThreads() {
  // The processors this process may run on (a container or taskset may allow fewer than
  // the machine has).
  cpu_set_t allowed;
  int n = sched_getaffinity(0, sizeof allowed, &allowed) == 0
              ? CPU_COUNT(&allowed)
              : static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0, and a process pinned to one processor counts 1; both become
  // 2.
  return std::max(2, n);
}

}  // namespace reliability
