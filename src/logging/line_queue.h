// Whole lines to one descriptor from many threads through a writer thread of their own: a
// thread that logs appends its line and goes on, and the writer writes what has gathered
// (within a millisecond of the first line) in one system call. A thread that logs never waits on
// the file's lock (which the worker processes of a prefork service share), and under load the lines
// of many entries share one write. A batch never exceeds PIPE_BUF bytes unless one line alone does,
// so that on a pipe shared by several processes lines are never split by another process's output.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace logger {

class LineQueue {
 public:
  // write(text) returns 0 or the errno of a failure; on_error is told about each failure.
  // Both are called on the writer thread only.
  using WriteFn = std::function<int(std::string_view)>;
  using ErrorFn = std::function<void(int)>;
  LineQueue(WriteFn write, ErrorFn on_error);
  // Writes what is queued, then ends the writer thread.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Queues lines (each ends with '\n'). wait_written: return only once they are written.
  void Submit(std::string_view lines, bool wait_written);
  // Returns once everything submitted before the call is written.
  void Flush() { Submit({}, true); }

  // For pthread_atfork: the lock is held across fork(), and the child, which has no writer
  // thread, drops what the parent had queued and writes its own lines itself from then on.
  void BeforeFork() { mu_.lock(); }
  void AfterForkInParent() { mu_.unlock(); }
  void AfterForkInChild();

 private:
  void Loop();
  // Writes text in batches of whole lines of at most PIPE_BUF bytes.
  void WriteBatches(std::string_view text);
  // Writes pending text, holding the lock (the child of a fork only).
  void WriteHere();

  const WriteFn write_;
  const ErrorFn on_error_;
  std::mutex mu_;
  std::condition_variable queued_;   // the writer waits for text or the end
  std::condition_variable written_;  // waiters for their text to be out
  std::string pending_;
  uint64_t submitted_ = 0;  // bytes ever queued
  uint64_t done_ = 0;       // bytes ever written (or failed)
  int waiters_ = 0;         // threads waiting for their text to be written
  bool stopping_ = false;
  bool direct_ = false;  // no writer thread: Submit writes
  std::thread writer_;
};

// The length of the largest prefix of text made of whole lines that fits in limit bytes;
// of the first line alone when it is longer. text is not empty and ends with '\n'.
size_t BatchPrefix(std::string_view text, size_t limit);

}  // namespace logger
