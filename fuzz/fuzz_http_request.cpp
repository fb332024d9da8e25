// Whole requests through the server's path: Beast's request parser with the connection's
// limits and error answers, the method check, the router with the CORS step and every
// route (the API document included), the handlers and the answer serialisation, against an
// in-memory data source. The first input byte picks the routing settings (bit 0 case
// sensitive, bit 1 strict); the rest is what a client sends on one connection, possibly
// several pipelined requests.
//
// The connection itself (src/http/connection.cpp) is bound to a socket, so its reading
// steps are repeated here: the head must end within the first 4096 bytes, 431/413/400 for
// the parser's failures, 501/400 for transfer codings other than chunked, keep-alive
// decides whether the next request is read. The end of the input is a client that stops
// sending and keeps the connection open: in the middle of a head or a body it is answered
// 408 as the read time limit answers it; between requests it waits without a limit.
//
// Besides not crashing: every answer is a well-formed HTTP response whose JSON bodies are
// valid JSON, a stored location report is answered once, with the stored record, and a
// request that reaches the router with a Transfer-Encoding was read as chunked.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/routes.h"
#include "app/app.h"
#include "app/routes.h"
#include "fuzz_check.h"
#include "http/app.h"
#include "http/json_reader.h"
#include "http/json_writer.h"
#include "http/read_failure.h"
#include "http/response.h"
#include "http/server.h"
#include "startup/conf.h"
#include "startup/reader.h"
#include "storage/database.h"
#include "util/sonyflake.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A data source that keeps its rows in memory, emptied before every input.
class MemoryStore : public database::DataBase {
 public:
  util::Error AddBotType(const model::BotType& bot_type) override {
    for (const auto& b : bot_types_) {
      if (b.Name == bot_type.Name) return util::Error::Make("类型 " + b.Name + " 已存在");
    }
    bot_types_.push_back(bot_type);
    return {};
  }
  util::Error Close() override { return {}; }
  util::Error DeleteBotTypeById(std::string_view id) override {
    std::erase_if(bot_types_, [&](const model::BotType& b) { return b.Id == id; });
    return {};
  }
  util::Error GetAllBotTypes(std::vector<model::BotType>* out) override {
    *out = bot_types_;
    return {};
  }
  util::Error GetLocationRecord(const dto::GetDto& query,
                                std::vector<model::LocationRecord>* out) override {
    return ForEachLocationRecord(query, [&](const model::LocationRecord& r) {
      out->push_back(r);
      return util::Error();
    });
  }
  util::Error ForEachLocationRecord(
      const dto::GetDto& query,
      const std::function<util::Error(const model::LocationRecord&)>& visit) override {
    for (const auto& r : locations_) {
      if (query.StartTime && r.LocationTime.Instant() < query.StartTime->Instant()) continue;
      if (query.EndTime && r.LocationTime.Instant() > query.EndTime->Instant()) continue;
      if (util::Error err = visit(r)) return err;
    }
    return {};
  }
  util::Error Open(database::OpenMode) override { return {}; }
  util::Error RecordLocation(const model::LocationRecord& record,
                             database::StoreOutcome*) override {
    locations_.push_back(record);
    return {};
  }

  void Clear() {
    bot_types_.clear();
    locations_.clear();
  }
  const std::vector<model::LocationRecord>& Locations() const { return locations_; }

 private:
  std::vector<model::BotType> bot_types_;
  std::vector<model::LocationRecord> locations_;
};

MemoryStore* g_store = nullptr;

constexpr std::string_view kSettings = R"(
[Server]
Addr = "127.0.0.1:0"
ServerHeader = "orvane-fuzz"
EnableSwag = true
[[DataSources]]
Type = "memory"
Enable = true
[SonyFlake]
StartTime = "2023-01-01"
MachineId = 1
)";

// The four applications, one per routing setting, built as the service builds its own.
std::array<std::unique_ptr<http::App>, 4>& Apps() {
  static std::array<std::unique_ptr<http::App>, 4> apps;
  return apps;
}

// A stream that has nothing more to give: the whole input is in the read buffer already.
struct EndOfInput {
  using executor_type = asio::any_io_executor;
  template <class Buffers>
  size_t read_some(const Buffers&, boost::system::error_code& ec) {
    ec = asio::error::eof;
    return 0;
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    boost::system::error_code ec;
    return read_some(b, ec);
  }
};

// Parses the serialised answer; it must be one complete response and nothing else.
void CheckAnswer(const std::string& wire, bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.eager(true);
  parser.skip(head);
  parser.body_limit(64 * 1024 * 1024);
  boost::system::error_code ec;
  size_t used = parser.put(asio::buffer(wire), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  FUZZ_CHECK(!ec && parser.is_done(), ec.message() + "\n" + wire);
  FUZZ_CHECK(used == wire.size(), wire);
  const auto& res = parser.get();
  std::string_view type = res[bhttp::field::content_type];
  if (!head && type.starts_with("application/json")) {
    util::Error valid = json::Validate(res.body());
    FUZZ_CHECK(!valid, valid.Text() + "\n" + wire);
  }
}

// A stored report must be answered as stored, with the record that was stored.
void CheckStored(size_t before, const std::string& body) {
  const auto& rows = g_store->Locations();
  FUZZ_CHECK(rows.size() <= before + 1, body);
  if (rows.size() == before) return;
  std::string record;
  json::Writer w(&record);
  FUZZ_CHECK(!json::WriteRecord(w, rows.back()), body);
  FUZZ_CHECK(body == R"({"code":200,"data":)" + record + R"(,"msg":"OK"})", body + "\n" + record);
}

// FUZZ_SHOW_ANSWERS=1 prints every answer to standard error (to look at what seeds reach).
bool ShowAnswers() {
  static const bool show = std::getenv("FUZZ_SHOW_ANSWERS") != nullptr;
  return show;
}

// One request: returns false when the connection ends after it.
bool Serve(http::App& app, beast::flat_buffer& buffer, http::Ctx& ctx) {
  auto data = buffer.data();
  std::string_view view(static_cast<const char*>(data.data()), data.size());
  std::string_view window = view.substr(0, std::min(view.size(), http::kHeaderLimit));
  bool head_complete = window.find("\r\n\r\n") != std::string_view::npos ||
                       window.find("\n\n") != std::string_view::npos;
  util::Error failure;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(http::kHeaderLimit));
  parser.body_limit(http::kBodyLimit);
  EndOfInput stream;
  if (!head_complete) {
    if (view.empty()) return false;  // idle between requests: no limit
    // A head that stops short runs out of time; one over the limit is refused at once.
    failure = view.size() < http::kHeaderLimit ? http::ReadTimedOut()
                                               : http::ReadFailure(bhttp::error::header_limit);
  } else {
    boost::system::error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    if (!ec) failure = http::CheckTransferCoding(parser);
    if (!ec && !failure && !parser.is_done()) bhttp::read(stream, buffer, parser, ec);
    if (ec) {
      // The only read failure that the parser does not report is the end of the input
      // within the body: a stalled body.
      failure = http::ReadFailure(ec);
      if (!failure) failure = http::ReadTimedOut();
    }
  }

  http::ResponseOptions options;
  options.server_header = app.GetSettings().server_header;
  const size_t stored_before = g_store->Locations().size();
  if (failure) {
    ctx.Reset(http::Ctx::Request());
    app.DispatchError(ctx, failure);
    options.close = true;
  } else {
    FUZZ_CHECK(parser.get().count(bhttp::field::transfer_encoding) == 0 || parser.chunked(),
               "a request with a Transfer-Encoding reached the router unchunked");
    ctx.Reset(parser.release());
    options.head = ctx.Method() == "HEAD";
    options.close = !ctx.Req().keep_alive();
    options.keep_alive_header = !options.close && ctx.Req().version() < 11;
    app.Dispatch(ctx);
  }
  std::string wire;
  if (http::SerializeResponse(ctx, options, &wire)) wire += ctx.ResponseBody();
  if (ShowAnswers()) std::fprintf(stderr, "%s\n----\n", wire.c_str());
  CheckAnswer(wire, options.head);
  CheckStored(stored_before, ctx.ResponseBody());
  return !options.close;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines (every request logs) go nowhere; the logging code still runs.
  int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);

  database::Register("memory", [](const toml::node&) {
    auto store = std::make_unique<MemoryStore>();
    g_store = store.get();
    return store;
  });
  toml::table tree;
  config::Conf conf;
  if (util::Error err = config::ParseText(kSettings, &tree)) fuzz::Fail("settings", err.Text());
  if (util::Error err = config::DecodeTree(tree, &conf)) fuzz::Fail("settings", err.Text());
  database::Init(*conf.DataSources);
  if (util::Error err = database::Open()) fuzz::Fail("open", err.Text());
  sonyflake::Init(conf.SonyFlake);
  if (!sonyflake::HasGenerator()) fuzz::Fail("no identifier generator");

  for (int variant = 0; variant < 4; ++variant) {
    conf.Server->CaseSensitive = variant & 1;
    conf.Server->StrictRouting = variant & 2;
    auto app = app::CreateApp(conf);
    middleware::UseCorsMiddleWare(*app);
    route::SetupRoute(*app, conf);
    Apps()[variant] = std::move(app);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  http::App& app = *Apps()[data[0] & 3];
  g_store->Clear();
  beast::flat_buffer buffer;
  auto room = buffer.prepare(size - 1);
  asio::buffer_copy(room, asio::buffer(data + 1, size - 1));
  buffer.commit(size - 1);
  http::Ctx ctx;
  // A bound on pipelined requests keeps every input quick.
  for (int n = 0; n < 16 && buffer.size() > 0; ++n) {
    if (!Serve(app, buffer, ctx)) break;
  }
  return 0;
}
