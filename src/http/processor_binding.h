// Binding threads to processors: the io thread of a shard and the pool threads that hand
// work to it and back stay on one processor, so that a hand-over wakes a thread on the
// same processor instead of another one (a cross-processor wake-up is costly, above all on
// virtual machines).
#pragma once

namespace http {

// The processor with this position among those the process may use (taken modulo their
// number); -1 when the set cannot be read.
int UsableProcessorAt(int position);
// Binds the calling thread to one processor; does nothing for a negative number.
void BindThisThreadTo(int processor);

}  // namespace http
