// Support of the fault tests: the figures of one case, read from the post loads that ran
// through it and from the table on a server that holds the rows, and printed on one line.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "support/mysql_env.h"

namespace faults {

using Clock = std::chrono::steady_clock;

// One instance's load in a case: its outcomes and the tag of its reports.
struct InstanceLoad {
  std::string name;  // "A", "B"
  std::string tag;
  std::vector<reliability::Outcome> outcomes;
};

struct Figures {
  int answered = 0;   // posts answered as stored
  int errors = 0;     // posts answered with the error envelope
  int other = 0;      // posts with any other end (no answer, refused, unexpected)
  size_t stored = 0;  // rows of the loads' reports in the table
  int lost = 0;       // answered as stored, no row
  int doubled = 0;    // reports in more than one row
  // Per instance, the longest time between two posts answered as stored while its load ran.
  std::vector<std::pair<std::string, double>> longest_gap_s;
  std::vector<std::string> problems;       // from the store check, at most 20 per instance
  std::map<std::string, int> error_texts;  // the msg of each error answer, with its count
};

// Counts the figures of the loads against the rows of database db on server env.
Figures Count(const testsupport::MysqlEnv& env, const std::string& db,
              const std::vector<InstanceLoad>& loads);

// The longest time between two consecutive stored answers (by the time they ended).
double LongestGapSeconds(const std::vector<reliability::Outcome>& outcomes);

// The first post sent at or after t that was answered as stored: how long after t it ended;
// negative when there is none.
double AnsweredAgainSeconds(const std::vector<reliability::Outcome>& outcomes, Clock::time_point t);

// The most an instance that moves off a failed node may take to answer again: 4 s, or
// 1.5 s more than an instance on another node took when the cluster itself wrote nothing
// for longer (while it has not evicted the node, no node commits; under heavy load the
// remaining nodes were seen to lose their primary component for up to 21 s). The goal is
// 3 s, which the figures line shows; the bound leaves room for the scatter of a loaded
// machine (once 3.55 s against 2.14 s for the other instance), and still fails a service
// that waits for the hung node (7.07 s).
double MoveLimitSeconds(double other_answered_again);

// "[ figures ] <name>: answered N, stored N, lost N, doubled N, errors N, other N; longest
// gap A x s, B y s; <extra>; errors: N x "text", ..." (the three most frequent), on one line.
std::string Line(const std::string& name, const Figures& f, const std::string& extra);

double Seconds(Clock::duration d);

}  // namespace faults
