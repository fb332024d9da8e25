/*
 * Creates, attaches and maps memory files that processes share by descriptor. Create opens and
 * sizes a new file; AttachFromEnv reads a descriptor number and passes it to Attach, which checks
 * the size. Both paths end in Map, which either wraps descriptor and mapping in a SharedBlock or
 * closes the descriptor.
 */
#include "shm/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace shm {
namespace {

util::Error Fail(const std::string& what) {
  return util::Error::Make("shared memory: " + what + ": " + std::strerror(errno));
}

// The SharedBlock constructor is private, so this free function gets it through make, a lambda
// written inside a member function.
util::Error Map(int fd, size_t bytes, std::unique_ptr<SharedBlock>* out,
                SharedBlock* (*make)(int, void*, size_t)) {
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    // The error is built before close, which could overwrite the errno that Fail reads.
    util::Error err = Fail("mmap");
    close(fd);
    return err;
  }
  out->reset(make(fd, data, bytes));
  return {};
}

}  // namespace

util::Error SharedBlock::Create(const std::string& name, size_t bytes,
                                std::unique_ptr<SharedBlock>* out) {
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return Fail("memfd_create");
  // A new memory file has length 0; touching mapped pages beyond a file's end raises SIGBUS, so it
  // is sized before mapping.
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    util::Error err = Fail("ftruncate");
    close(fd);
    return err;
  }
  return Map(fd, bytes, out, [](int f, void* d, size_t s) { return new SharedBlock(f, d, s); });
}

util::Error SharedBlock::Attach(int fd, size_t bytes, std::unique_ptr<SharedBlock>* out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail("fstat");
  if (static_cast<size_t>(st.st_size) < bytes) {
    close(fd);
    return util::Error::Make("shared memory: the inherited block is smaller than expected");
  }
  // The inherited copy must not reach processes this one starts.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return Fail("fcntl");
  return Map(fd, bytes, out, [](int f, void* d, size_t s) { return new SharedBlock(f, d, s); });
}

util::Error SharedBlock::AttachFromEnv(const char* env, size_t bytes,
                                       std::unique_ptr<SharedBlock>* out) {
  const char* text = std::getenv(env);
  if (text == nullptr) return util::Error::Make(std::string("shared memory: ") + env + " unset");
  std::string_view v(text);
  int fd = -1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), fd);
  // The whole text must be a number: "7" passes, while "7x", "-1" and an empty text fail.
  if (ec != std::errc() || end != v.data() + v.size() || fd < 0) {
    return util::Error::Make(std::string("shared memory: ") + env + " is no descriptor");
  }
  return Attach(fd, bytes, out);
}

SharedBlock::~SharedBlock() {
  munmap(data_, size_);
  close(fd_);
}

}  // namespace shm
