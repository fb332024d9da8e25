// The parts of request decoding behind route::BodyParser: content-type folding, body
// decompression, the form, multipart and XML readers and the text converters. Declared
// here for the decode files and their tests; handlers use decode.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/json_reader.h"
#include "util/error.h"

namespace route::decode {

// A decompressed body may not grow beyond this (the limit of plain bodies).
inline constexpr size_t kMaxDecodedBody = 4 * 1024 * 1024;

// The Content-Type header lower-cased, with a vendor form folded:
// "application/vnd.api+json; charset=utf-8" -> "application/json".
std::string FoldContentType(std::string_view header);

// The body for the JSON and XML readers, decompressed by Content-Encoding "gzip",
// "deflate" (zlib format), "br" or "brotli"; any other value leaves it as it is (*body
// then views raw). A failing decompression makes its error text the body. Output beyond
// kMaxDecodedBody is an error: "request body too large after decompression".
util::Error DecodeContent(std::string_view encoding, std::string_view raw, std::string* storage,
                          std::string_view* body);

// Percent-decoding of a query or form component: "+" is a space, "%" with two hex digits
// is that byte, any other "%" stays literal.
std::string PercentDecode(std::string_view s);

// Named text values in the order they stand in the body.
using TextFields = std::vector<std::pair<std::string, std::string>>;

// The fields of an application/x-www-form-urlencoded body.
TextFields ParseUrlEncoded(std::string_view body);
// The text fields of a multipart/form-data body (file parts are left out); the boundary
// is taken from the Content-Type header as sent.
util::Error ParseMultipart(std::string_view content_type, std::string_view body, TextFields* out);
// The child elements of the root element with their direct text (text and CDATA).
util::Error ParseXml(std::string_view body, TextFields* out);

// Sets a member from text as the form and XML readers do: booleans (on/1/t/T/true/True/
// TRUE, 0/f/F/false/False/FALSE), decimal integers, doubles with NaN and Inf, text with
// invalid UTF-8 replaced by U+FFFD; a Time reads the text as the content of a JSON string;
// an empty text sets the member's empty value (an optional Time becomes absent). trim cuts
// white space around booleans and numbers first. The error is the converter's message.
util::Error SetFromText(const json::MemberRef& member, std::string_view name, std::string_view text,
                        bool trim);

}  // namespace route::decode
