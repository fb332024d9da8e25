/*
 * Composes the start-up banner as one string and writes it out in a single call. Most lines are
 * text centred in a frame of fixed width, and two of them join a pair of dotted label and value
 * columns.
 */
#include "http/banner.h"

#include <unistd.h>

#include <fmt/format.h>

#include "http/app.h"
#include "logging/logger.h"

namespace http {
namespace {

constexpr int kWidth = 53;  // inner width of the frame

std::string Centered(const std::string& text) {
  // Counts bytes, so the frame lines up for ASCII text only. An odd space goes to the right: 50
  // bytes leave 3, split 1 and 2. Text over 53 bytes is not cut and pushes the edge out.
  int pad = kWidth - static_cast<int>(text.size());
  if (pad < 0) pad = 0;
  return fmt::format("│{}{}{}│\n", std::string(pad / 2, ' '), text,
                     std::string(pad - pad / 2, ' '));
}

// "Label .......... value" filling width columns.
std::string Pair(const std::string& label, const std::string& value, int width) {
  // The 2 is for the spaces around the dots: "Handlers" and "12" in 24 columns leave 12 dots.
  int dots = width - static_cast<int>(label.size() + value.size()) - 2;
  return label + " " + std::string(dots > 0 ? dots : 1, '.') + " " + value;
}

}  // namespace

std::string BannerText(const BannerInfo& info) {
  std::string shown_host =
      info.host.empty() || info.host == "0.0.0.0" ? std::string("127.0.0.1") : info.host;
  std::string out;
  std::string line;
  // Appended one by one because this character takes several bytes, which the repeating string
  // constructor cannot do.
  for (int i = 0; i < kWidth; ++i) line += "─";
  out += "┌" + line + "┐\n";
  out += Centered(fmt::format("{} v{}", kServerName, kServerVersion));
  out += Centered(fmt::format("http://{}:{}", shown_host, info.port));
  out += Centered(fmt::format("(bound on host {} and port {})",
                              info.host.empty() ? "0.0.0.0" : info.host, info.port));
  out += Centered("");
  out += Centered(Pair("Handlers", std::to_string(info.handlers), 24) + "  " +
                  Pair("Processes", std::to_string(info.processes), 24));
  out += Centered(Pair("Prefork", info.prefork ? "Enabled" : "Disabled", 24) + "  " +
                  Pair("PID", std::to_string(getpid()), 24));
  out += "└" + line + "┘\n";
  if (!info.worker_pids.empty()) {
    std::string pids;
    for (pid_t p : info.worker_pids) pids += (pids.empty() ? "" : ", ") + std::to_string(p);
    out += "Child PIDs ... " + pids + "\n";
  }
  return out;
}

void PrintBanner(const BannerInfo& info) { logger::WriteLines(BannerText(info)); }

}  // namespace http
