/*
 * Builds the two texts the binary can print about itself and chooses between them. OptionOutput
 * reads all arguments before it chooses, so their order does not matter: "--version --help" yields
 * the usage text.
 */
#include "startup/command_line.h"

#include <string_view>

#include <fmt/format.h>

#ifndef ORVANE_VERSION
#error "ORVANE_VERSION is set by the build"
#endif

namespace startup {

std::string UsageText() {
  return fmt::format(
      "用法: {0} [--help | --version]\n"
      "\n"
      "不带参数时启动服务: 在 .、./conf、/config 中依次查找 config.* (按 TOML 读取);\n"
      "都没有时在当前目录写出带注释的示例 config.toml 并以状态 1 退出。\n"
      "配置文件被监视, 保存后服务按新配置重新加载。日志写到标准输出。\n"
      "\n"
      "  --help     显示本说明并退出\n"
      "  --version  显示版本并退出\n",
      kProgramName);
}

std::string VersionText() { return fmt::format("{} {}\n", kProgramName, ORVANE_VERSION); }

std::optional<std::string> OptionOutput(std::span<const char* const> args) {
  bool help = false, version = false;
  for (const char* arg : args) {
    // A string_view must not be built from a null pointer, so such entries are skipped.
    if (arg == nullptr) continue;
    help = help || std::string_view(arg) == "--help";
    version = version || std::string_view(arg) == "--version";
  }
  if (help) return UsageText();
  if (version) return VersionText();
  return std::nullopt;
}

}  // namespace startup
