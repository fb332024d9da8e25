// The toml++ implementation compiled once into the fuzz build's library, instrumented like
// the rest (Debian ships it as an uninstrumented shared library); the other files keep
// using its declarations only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace orvane_fuzz {

// toml++ 3.3.0 enters some of its readers with a current character that breaks their
// stated precondition, on malformed text such as "[}" (parse_key, upstream
// marzer/tomlplusplus#301) or "d=[}" (parse_value); the reader then reports an ordinary
// parse error. The release build turns these preconditions into assumptions that its code
// does not rely on (the gcc-built library gives the parse errors). Preconditions on the
// current character (*cp) are therefore let through, each named once on standard error;
// any other failed assertion aborts.
inline void TomlAssertFailed(const char* expr, const char* file, int line) {
  if (std::strstr(expr, "*cp") != nullptr) {
    static std::mutex mu;
    static std::set<std::string> seen;
    std::lock_guard lock(mu);
    if (seen.insert(expr).second) {
      std::fprintf(stderr, "toml++ precondition let through: %s (%s:%d)\n", expr, file, line);
    }
    return;
  }
  std::fprintf(stderr, "toml++ assertion failed: %s (%s:%d)\n", expr, file, line);
  std::abort();
}

}  // namespace orvane_fuzz

#define TOML_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::orvane_fuzz::TomlAssertFailed(#expr, __FILE__, __LINE__))
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
