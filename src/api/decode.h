// Request decoding: the body into a request record by its Content-Type (JSON, form,
// multipart, XML; gzip/deflate/brotli bodies), and query parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"
#include "model/bot_type.h"
#include "model/dto.h"
#include "model/location_record.h"
#include "util/error.h"

namespace route {

// Fills the record from the request body; 422 "Unprocessable Entity" for a missing or
// unsupported content type.
util::Error BodyParser(const http::Ctx& ctx, bottype::AddBotTypeDto* out);
util::Error BodyParser(const http::Ctx& ctx, model::LocationRecord* out);
util::Error BodyParser(const http::Ctx& ctx, dto::GetDto* out);
util::Error BodyParser(const http::Ctx& ctx, dto::LatestDto* out);
// A JSON array body of 1 to max_records location records, each read as the single post
// reads its body; the error of an element names its position (from 0).
util::Error BodyParser(const http::Ctx& ctx, std::vector<model::LocationRecord>* out,
                       size_t max_records);

// The first query argument named exactly name, percent-decoded ("+" as a space, a stray
// "%" kept); empty when there is none.
std::string Query(std::string_view raw_query, std::string_view name);

}  // namespace route
