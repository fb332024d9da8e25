#include "logging/line_queue.h"

#include <limits.h>

#include <chrono>

namespace logger {
namespace {

// A buffer that grew beyond this (a burst, a very long entry) is given back once empty.
constexpr size_t kMaxKeptBuffer = 64 * 1024;
// How long the writer lets lines gather before it writes them.
constexpr std::chrono::milliseconds kGather{1};

}  // namespace

size_t BatchPrefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t end = text.rfind('\n', limit - 1);
  if (end != std::string_view::npos) return end + 1;
  end = text.find('\n');
  return end == std::string_view::npos ? text.size() : end + 1;
}

LineQueue::LineQueue(WriteFn write, ErrorFn on_error)
    : write_(std::move(write)), on_error_(std::move(on_error)), writer_([this] { Loop(); }) {}

LineQueue::~LineQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  queued_.notify_one();
  writer_.join();
}

void LineQueue::Submit(std::string_view lines, bool wait_written) {
  std::unique_lock lock(mu_);
  if (!lines.empty()) {
    bool was_empty = pending_.empty();
    pending_.append(lines);
    submitted_ += lines.size();
    if (direct_) return WriteHere();
    // The writer only sleeps with nothing pending.
    if (was_empty) queued_.notify_one();
  }
  if (!wait_written) return;
  uint64_t mine = submitted_;
  if (done_ >= mine) return;
  ++waiters_;
  queued_.notify_one();  // the writer stops gathering
  written_.wait(lock, [this, mine] { return done_ >= mine; });
  --waiters_;
}

void LineQueue::AfterForkInChild() {
  pending_.clear();
  done_ = submitted_;
  direct_ = true;
  mu_.unlock();
}

void LineQueue::WriteBatches(std::string_view text) {
  while (!text.empty()) {
    size_t take = BatchPrefix(text, PIPE_BUF);
    if (int err = write_(text.substr(0, take)); err != 0) on_error_(err);
    text.remove_prefix(take);
  }
}

void LineQueue::WriteHere() {
  WriteBatches(pending_);
  done_ += pending_.size();
  pending_.clear();
}

void LineQueue::Loop() {
  // The writer takes everything queued at once and leaves its own (emptied) buffer in its
  // place, so the two buffers are reused and nothing queued is ever moved.
  std::string taken;
  std::unique_lock lock(mu_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and all is written
    // A lone line waits a moment for company, unless someone waits for it: a process
    // that logs a line per request then makes a write per batch, not per request.
    queued_.wait_for(lock, kGather,
                     [this] { return stopping_ || waiters_ > 0 || pending_.size() >= PIPE_BUF; });
    taken.swap(pending_);
    lock.unlock();
    WriteBatches(taken);
    size_t written = taken.size();
    taken.clear();
    if (taken.capacity() > kMaxKeptBuffer) std::string().swap(taken);
    lock.lock();
    done_ += written;
    written_.notify_all();
  }
}

}  // namespace logger
