// The sample configuration file: the settings' sample values with their comments, written
// into ./config.toml when no configuration file was found.
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "startup/path.h"
#include "startup/reader.h"
#include "startup/settings.h"

namespace config {
namespace {

template <typename R>
CommentedNode SampleTable(const settings::Section& section,
                          std::span<const settings::Field<R>> fields) {
  CommentedNode table;
  table.key = std::string(section.key);
  table.comment = std::string(section.comment);
  table.kind = CommentedNode::Kind::kTable;
  for (const settings::Field<R>& f : fields) {
    if (!f.sample) continue;
    CommentedNode n;
    n.key = std::string(f.key);
    n.comment = std::string(f.comment);
    n.value = *f.sample;
    table.members.push_back(std::move(n));
  }
  return table;
}

}  // namespace

std::string SampleText() {
  return WriteCommented({
      SampleTable<ServerConfig>(settings::kServer, settings::kServerFields),
      settings::SampleDataSource(),
      SampleTable<NanoIdConfig>(settings::kNanoId, settings::kNanoIdFields),
      SampleTable<JwtConfig>(settings::kJwt, settings::kJwtFields),
      SampleTable<SonyFlakeConfig>(settings::kSonyFlake, settings::kSonyFlakeFields),
  });
}

util::Error GenerateConfig() {
  const std::string path = AbsolutePath("./config.toml", WorkingDirectory());
  struct stat st;
  // Only when nothing of that name exists; any other answer writes nothing.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return {};
  // O_EXCL: a name that appeared meanwhile, or a dangling symbolic link, is not written
  // through.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return util::Error::Make(fmt::format("open {}: {}", path, std::strerror(errno)));
  const std::string text = SampleText();
  // One write; a short write (rare for a regular file) is completed, failures are ignored.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  return {};
}

}  // namespace config
