// A block of memory shared by a prefork master and its workers: an in-memory file that the
// master creates and maps, hands to each worker as a descriptor, and that a worker maps at
// the same size. Holds lock-free std::atomic words only (no pointers: the mapping's address
// differs between processes).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include "util/error.h"

namespace shm {

class SharedBlock {
 public:
  // A new zero-filled block of `bytes` bytes; `name` only labels the descriptor.
  static util::Error Create(const std::string& name, size_t bytes,
                            std::unique_ptr<SharedBlock>* out);
  // Maps the block behind an inherited descriptor (which the block then owns); fails when
  // it is not at least `bytes` long.
  static util::Error Attach(int fd, size_t bytes, std::unique_ptr<SharedBlock>* out);
  // Attaches the descriptor whose number the environment variable `env` holds.
  static util::Error AttachFromEnv(const char* env, size_t bytes,
                                   std::unique_ptr<SharedBlock>* out);

  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  // The descriptor to hand to a worker (close-on-exec; the spawner dup2s it).
  int Fd() const { return fd_; }

  // The block's memory seen as T (T must be standard layout, made of atomics or plain
  // integers, and fit in the block).
  template <typename T>
  T* As() const {
    static_assert(std::is_standard_layout_v<T>);
    return sizeof(T) <= size_ ? static_cast<T*>(data_) : nullptr;
  }

 private:
  SharedBlock(int fd, void* data, size_t size) : fd_(fd), data_(data), size_(size) {}
  int fd_;
  void* data_;
  size_t size_;
};

}  // namespace shm
