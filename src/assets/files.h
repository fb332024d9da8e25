// Files served from memory (embedded into the binary at build time by
// cmake/EmbedFiles.cmake): the lookup by name, the content type by extension, the files'
// modification time (the process start) and the answer for one file. The API UI and the
// map page serve their files through this.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <absl/time/time.h>

#include "http/context.h"
#include "util/error.h"

namespace assets {

struct File {
  std::string_view name;  // "/swagger-ui.css"
  std::string_view content;
};

// The file named name ("/" followed by the path under the route), or null.
const File* FindFile(std::span<const File> files, std::string_view name);

// Whether path (a request's path as sent, such as "/swagger/swagger-ui.css") names one of
// files under route_prefix ("/swagger"). Letter case counts in the prefix only when
// routing is case-sensitive; the file's name always matches exactly, as ServeFile looks it
// up.
bool NamesFile(std::string_view path, std::string_view route_prefix, std::span<const File> files,
               bool case_sensitive);

// .css "text/css", .js "text/javascript", .png "image/png", .html "text/html", and
// "application/octet-stream" for every other name (.map included).
std::string_view ContentTypeFor(std::string_view name);

// The files' Last-Modified value: the moment the process started, in UTC, as an HTTP date
// ("Sun, 06 Nov 1994 08:49:37 GMT").
const std::string& LastModified();

// t in UTC as an HTTP date.
std::string HttpDate(absl::Time t);

// Answers the file named "/" + path: status 200, its content type, Last-Modified and
// content. A name that matches no file answers the router's own 404 (the global error
// handler turns it into the page-not-found envelope).
util::Error ServeFile(http::Ctx& ctx, std::span<const File> files, std::string_view path);

}  // namespace assets
