#include "util/sonyflake_shared.h"

#include <cstdlib>
#include <mutex>

#include "util/sonyflake.h"

namespace sonyflake {
namespace {

// A whole cache line, so that the word shares it with nothing else.
constexpr size_t kBlockBytes = 64;
static_assert(sizeof(State) <= kBlockBytes);

}  // namespace

util::Error CreateSharedState(std::unique_ptr<shm::SharedBlock>* out) {
  // A zero-filled block is a state that has issued nothing.
  return shm::SharedBlock::Create("orvane-id-state", kBlockBytes, out);
}

State* StateIn(const shm::SharedBlock& block) { return block.As<State>(); }

util::Error InheritedState(State** out) {
  // Attached once: the descriptor named by the variable belongs to the first attachment.
  static std::once_flag once;
  static std::unique_ptr<shm::SharedBlock> block;
  static util::Error failure;
  std::call_once(once, [] {
    if (std::getenv(kSharedStateEnv) == nullptr) return;
    failure = shm::SharedBlock::AttachFromEnv(kSharedStateEnv, kBlockBytes, &block);
  });
  *out = block ? StateIn(*block) : nullptr;
  return failure;
}

}  // namespace sonyflake
