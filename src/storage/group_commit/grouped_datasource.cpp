/*
 * Lets location writes from many callers share one database write while each caller gets its own
 * result. Both Record methods describe the call in a Write on the caller's stack, offer it to the
 * relay, and otherwise submit it to the committer, which calls WriteGroup in the thread of the
 * group's first write. Submit returns only when the result is set, so the Write and the rows it
 * points to stay alive throughout.
 */
#include "storage/group_commit/grouped_datasource.h"

#include "storage/mysql/errors.h"

namespace group_commit {

GroupedDataSource::GroupedDataSource(std::shared_ptr<mysqlds::Group> group, mysqlds::Config config,
                                     size_t groups_in_flight)
    : DataSource(std::move(group), std::move(config)),
      committer_(kMaxGroupRows, groups_in_flight,
                 [this](std::span<Write* const> g) { WriteGroup(g); }) {}

util::Error GroupedDataSource::RecordLocation(const model::LocationRecord& record,
                                              database::StoreOutcome* outcome) {
  Write w;
  w.rows = std::span(&record, 1);
  w.outcome = outcome;
  if (!Relayed(w)) committer_.Submit(w);
  return w.result;
}

util::Error GroupedDataSource::RecordLocations(std::span<const model::LocationRecord> records,
                                               std::vector<database::StoreOutcome>* outcomes) {
  // An empty batch has no rows to share, so it bypasses both relay and queue.
  if (records.empty()) return DataSource::RecordLocations(records, outcomes);
  Write w;
  w.rows = records;
  w.batch = true;
  w.outcomes = outcomes;
  if (!Relayed(w)) committer_.Submit(w);
  return w.result;
}

bool GroupedDataSource::Relayed(Write& w) {
  if (!relay_) return false;
  // Collected locally, so the caller's outcomes stay untouched when the relay declines the write.
  std::vector<database::StoreOutcome> outcomes;
  if (!relay_->Store(w.rows, w.batch, &outcomes, &w.result)) return false;
  if (w.batch) {
    *w.outcomes = std::move(outcomes);
  } else {
    *w.outcome = std::move(outcomes.front());
  }
  return true;
}

// The calls name the base class on purpose: the overrides here would submit the write again, to
// wait behind the very group being written.
void GroupedDataSource::WriteAlone(Write& w) {
  w.result = w.batch ? DataSource::RecordLocations(w.rows, w.outcomes)
                     : DataSource::RecordLocation(w.rows.front(), w.outcome);
}

void GroupedDataSource::WriteGroup(std::span<Write* const> group) {
  size_t rows = 0;
  for (const Write* w : group) rows += w->rows.size();
  // Reported once per group, before writing, so single rewrites after a refusal are not counted
  // again.
  if (observer_ != nullptr) observer_->LocationGroupWritten(rows);
  if (group.size() == 1) {
    WriteAlone(*group.front());
    return;
  }
  std::vector<model::LocationRecord> all;
  all.reserve(rows);
  for (const Write* w : group) all.insert(all.end(), w->rows.begin(), w->rows.end());
  std::vector<database::StoreOutcome> outcomes;
  util::Error err = DataSource::RecordLocations(all, &outcomes);
  if (!err) {
    // Index of the current write's first outcome, which relies on one outcome per row in order: a
    // post, a batch of three and a post take 0, 1 to 3, and 4.
    size_t at = 0;
    for (Write* w : group) {
      if (w->batch) {
        w->outcomes->assign(outcomes.begin() + static_cast<std::ptrdiff_t>(at),
                            outcomes.begin() + static_cast<std::ptrdiff_t>(at + w->rows.size()));
      } else {
        *w->outcome = std::move(outcomes[at]);
      }
      at += w->rows.size();
    }
    return;
  }
  if (mysqlds::RefusedByServer(err)) {
    // Nothing of the group was stored: each write again on its own, in arrival order.
    for (Write* w : group) WriteAlone(*w);
    return;
  }
  // The outcome of the group is unknown (its connection died after it was sent): sending
  // any of it again could store it twice.
  for (Write* w : group) w->result = err;
}

}  // namespace group_commit
