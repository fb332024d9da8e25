// A way for a process to hand its location writes to another process of the host, which
// commits them in its groups together with its own.
#pragma once

#include <span>
#include <vector>

#include "model/location_record.h"
#include "util/error.h"

namespace database {

struct StoreOutcome;

class LocationRelay {
 public:
  virtual ~LocationRelay() = default;
  // Hands over one write (a post: one row; a batch: rows stored all or none) and waits for
  // its result and outcomes (one per row). False when the relay cannot take it now:
  // nothing was handed over, and the caller writes it itself.
  virtual bool Store(std::span<const model::LocationRecord> rows, bool batch,
                     std::vector<StoreOutcome>* outcomes, util::Error* result) = 0;
};

}  // namespace database
