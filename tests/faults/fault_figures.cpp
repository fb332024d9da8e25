/*
 * Turns the outcomes that post loads recorded into the figures of one fault case. Count compares
 * each load's outcomes with the rows in location_record whose description starts with its tag, and
 * sums over the loads; Line then formats the result. The time functions need only the outcomes, in
 * whatever order they come.
 */
#include "fault_figures.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace faults {

using Kind = reliability::Outcome::Kind;

double Seconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1e6;
}

double LongestGapSeconds(const std::vector<reliability::Outcome>& outcomes) {
  std::vector<Clock::time_point> ends;
  for (const auto& o : outcomes) {
    if (o.kind == Kind::kStored) ends.push_back(o.ended);
  }
  // Ends at 1, 5 and 2 s sort to 1, 2, 5 and give 3 s. Fewer than two stored answers give 0, and
  // the time before the first or after the last one does not count.
  std::sort(ends.begin(), ends.end());
  Clock::duration longest{0};
  for (size_t i = 1; i < ends.size(); ++i) longest = std::max(longest, ends[i] - ends[i - 1]);
  return Seconds(longest);
}

double AnsweredAgainSeconds(const std::vector<reliability::Outcome>& outcomes,
                            Clock::time_point t) {
  double first = -1;
  for (const auto& o : outcomes) {
    // A post already under way at t is skipped even if it was stored later.
    if (o.kind != Kind::kStored || o.sent < t) continue;
    double s = Seconds(o.ended - t);
    // The earliest end wins, not the first element; a negative value means none found yet.
    if (first < 0 || s < first) first = s;
  }
  return first;
}

double MoveLimitSeconds(double other_answered_again) {
  // The terms meet at 2.5 s: an input of 1 gives 4, 10 gives 11.5, and -1 (no answer found) gives
  // 4.
  return std::max(4.0, other_answered_again + 1.5);
}

Figures Count(const testsupport::MysqlEnv& env, const std::string& db,
              const std::vector<InstanceLoad>& loads) {
  Figures f;
  for (const InstanceLoad& load : loads) {
    for (const auto& o : load.outcomes) {
      if (o.kind == Kind::kStored) {
        ++f.answered;
      } else if (o.kind == Kind::kError) {
        ++f.errors;
        // The load's name is part of the key, so the same message from two instances is counted
        // apart.
        ++f.error_texts[load.name + ": " + o.detail];
      } else {
        ++f.other;
      }
    }
    reliability::StoreCheck check = reliability::CheckStore(env, db, load.outcomes, load.tag);
    f.stored += check.rows;
    for (auto& p : check.problems) f.problems.push_back(load.name + ": " + p);
    // Lost and doubled are counted in full here (the check keeps only the first problems).
    std::map<std::string, int> ids, descriptions;
    for (const auto& row : testsupport::QueryRows(
             env, db,
             fmt::format("SELECT id, description FROM location_record WHERE description LIKE "
                         "'{}-%'",
                         load.tag))) {
      ++ids[row[0]];
      ++descriptions[row[1]];
    }
    for (const auto& o : load.outcomes) {
      if (o.kind == Kind::kStored && !ids.contains(o.record.Id)) ++f.lost;
    }
    for (const auto& [description, count] : descriptions) {
      // Counts reports, not surplus rows: a description found in three rows adds 1.
      if (count > 1) ++f.doubled;
    }
    f.longest_gap_s.emplace_back(load.name, LongestGapSeconds(load.outcomes));
  }
  return f;
}

std::string Line(const std::string& name, const Figures& f, const std::string& extra) {
  std::string gaps;
  for (const auto& [instance, gap] : f.longest_gap_s) {
    gaps += fmt::format("{}{} {:.2f} s", gaps.empty() ? "" : ", ", instance, gap);
  }
  std::vector<std::pair<int, std::string>> texts;
  for (const auto& [text, count] : f.error_texts) texts.emplace_back(count, text);
  // Sorting through reverse iterators puts the highest count first.
  std::sort(texts.rbegin(), texts.rend());
  std::string errors;
  for (size_t i = 0; i < texts.size() && i < 3; ++i) {
    errors +=
        fmt::format("{}{} x \"{}\"", i == 0 ? "; errors: " : ", ", texts[i].first, texts[i].second);
  }
  return fmt::format(
      "[ figures ] {}: answered {}, stored {}, lost {}, doubled {}, errors {}, other {}; longest "
      "gap {}; {}{}",
      name, f.answered, f.stored, f.lost, f.doubled, f.errors, f.other, gaps, extra, errors);
}

}  // namespace faults
