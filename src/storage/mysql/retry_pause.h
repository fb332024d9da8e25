// The pause before a write that lost a race (a deadlock, a certification conflict on a
// cluster) runs again: short and random, so that the losers of one conflict do not meet
// again at once. It suspends a coroutine and sleeps on a plain thread.
#pragma once

namespace mysqlds {

// attempt: 1 for the first retry; the pause is at most 2 ms times attempt.
void PauseBeforeRetry(int attempt);

}  // namespace mysqlds
