// Binding threads to processors: with several io threads each stays on one processor, so
// that its loop, its connections and their coroutines keep their caches warm and a wake-up
// from another thread finds it where it was (a cross-processor wake-up is costly, above all
// on virtual machines); and the number of processors the process may use.
#pragma once

namespace http {

// The processor with this position among those the process may use (taken modulo their
// number); -1 when the set cannot be read.
int UsableProcessorAt(int position);
// Binds the calling thread to one processor; does nothing for a negative number.
void BindThisThreadTo(int processor);
// The number of processors this process may run on.
int UsableProcessors();

}  // namespace http
