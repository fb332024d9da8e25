// Support of the reliability tests: location reports numbered and tagged so that every row
// can be traced to the request that stored it, a load of posts from many connections that
// records how each request ended, and the check of the table against what was answered.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/location_record.h"
#include "support/mysql_env.h"

namespace reliability {

using Clock = std::chrono::steady_clock;

// The body of report n: every member set from n, its description "<tag>-<n>".
std::string LocationBody(const std::string& tag, int n);
// The record that LocationBody(tag, n) describes, with an empty id.
model::LocationRecord ExpectedRecord(const std::string& tag, int n);

// The record of a success envelope {"code":200,"data":{...},"msg":"OK"}; false otherwise.
bool StoredRecord(std::string_view body, model::LocationRecord* out);
// The msg of an error envelope {"code":500,"data":null,"msg":"..."}, or nullopt.
std::optional<std::string> ErrorMessage(std::string_view body);

struct Outcome {
  enum class Kind {
    kStored,      // a success envelope
    kError,       // an error envelope (detail: its msg)
    kUnexpected,  // any other answer (detail: status and body)
    kNoAnswer,    // the request was sent, then the connection ended before a whole answer
    kRefused,     // no connection could be made
  };
  Kind kind = Kind::kNoAnswer;
  int n = -1;  // the report's number
  model::LocationRecord record;
  std::string detail;
  Clock::time_point sent;
  Clock::time_point ended;
  bool sent_before_mark = false;  // the request was sent whole before Mark()
  bool partial = false;           // kNoAnswer with some bytes of an answer read
};

// Posts location reports to 127.0.0.1:port from several connections at once.
class PostLoad {
 public:
  struct Options {
    int port = 0;
    int connections = 8;
    int total = -1;                      // reports to post; -1: until Stop()
    bool keep_alive = true;              // otherwise one connection per request
    bool stop_on_refused = false;        // a thread ends when a connection is refused
    std::chrono::milliseconds pause{0};  // between two requests of one connection
    // A request on a reused keep-alive connection that the server closed without a byte of
    // an answer (it was closing the connection as idle, so it never read the request) is
    // sent again once on a new connection, as HTTP clients do. Such resends are counted.
    bool resend_after_idle_close = false;
    std::string tag = "load";
  };
  explicit PostLoad(Options options);
  ~PostLoad();
  PostLoad(const PostLoad&) = delete;
  PostLoad& operator=(const PostLoad&) = delete;

  void Start();
  // Requests sent whole from here on are no longer sent_before_mark.
  void Mark() { marked_ = true; }
  void Stop();  // asks the connections to stop after their current request and joins
  void Join();  // waits until every connection has ended (total reached, or refused)
  int Count(Outcome::Kind kind) const { return counts_[static_cast<int>(kind)].load(); }
  int Resent() const { return resent_.load(); }
  int Done() const;
  // Every outcome so far (after Join or Stop: all of them).
  std::vector<Outcome> Outcomes() const;

 private:
  void Drive();
  void Record(Outcome o);

  Options options_;
  std::atomic<int> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> marked_{false};
  std::atomic<int> counts_[5] = {};
  std::atomic<int> resent_{0};
  mutable std::mutex mu_;
  std::vector<Outcome> outcomes_;
  std::vector<std::thread> threads_;
};

// What the table location_record holds against the answers of a load.
struct StoreCheck {
  size_t rows = 0;                    // rows whose description carries the tag
  size_t stored_answers = 0;          // answers that said stored
  std::vector<std::string> problems;  // empty when all is well (at most 20 kept)
};
// Checks that every answered-as-stored report is a row equal to the answered record and to
// what was sent, that no report was stored twice (its description in two rows), that no
// row holds a report that was never sent, and none one whose request got no answer.
StoreCheck CheckStore(const testsupport::MysqlEnv& env, const std::string& db,
                      const std::vector<Outcome>& outcomes, const std::string& tag);

// Raises this process's open-file limit to at least want (up to its hard limit); returns
// the limit in force afterwards.
size_t RaiseOpenFileLimit(size_t want);
// Resident memory of a process in KiB (VmRSS), 0 when unknown.
long ResidentKiB(pid_t pid);
// How many threads to drive load from: the processors this process may use, at least 2.
int LoadThreads();

}  // namespace reliability
