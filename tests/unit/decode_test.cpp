/*
 * Builds POST requests by hand, passes them to route::BodyParser and compares the filled object
 * and the exact error text with tables of cases for JSON, form, multipart and XML bodies, plain or
 * compressed. Post makes the request, while Gzip and Zlib make its compressed body; the Brotli
 * bodies are fixed bytes. The Content-Encoding is undone first, then the folded Content-Type
 * chooses the decoder, so a failed decompression shows up as a JSON error. Content-type folding
 * and the lookup of a query argument are tested directly as well. The last two tests cover the
 * paging members and arrays of records.
 */
#include "api/decode.h"

#include <string>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "api/decode_internal.h"

namespace {

namespace bhttp = boost::beast::http;
using bottype::AddBotTypeDto;

// An empty content_type or encoding leaves the header out instead of setting it to an empty value,
// so the row with "" in the first test is a request without a Content-Type. No Content-Length is
// set either: the request goes straight into a Ctx and is not serialized.
http::Ctx::Request Post(std::string_view content_type, std::string body,
                        std::string_view encoding = "") {
  http::Ctx::Request req{bhttp::verb::post, "/x", 11};
  if (!content_type.empty()) req.set(bhttp::field::content_type, content_type);
  if (!encoding.empty()) req.set(bhttp::field::content_encoding, encoding);
  req.body() = std::move(body);
  return req;
}

// gzip (window_bits 31) or zlib format (15) of text.
std::string Compress(std::string_view text, int window_bits) {
  z_stream zs{};
  // zlib takes the container from window_bits: 15 is the largest window with a zlib header, and
  // adding 16 asks for a gzip header and trailer, hence 31.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialized stream and gives the largest size a single pass can
  // produce. With less room, deflate under Z_FINISH could return Z_OK with a cut stream instead of
  // Z_STREAM_END.
  std::string out(deflateBound(&zs, text.size()), '\0');
  // zlib's next_in is by default a pointer to non-const bytes, though deflate just reads from it;
  // that is why casting away const does no harm to text.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // Drops the unused rest of the bound, which would otherwise be sent as zero bytes after the
  // compressed stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
std::string Gzip(std::string_view text) { return Compress(text, 31); }
std::string Zlib(std::string_view text) { return Compress(text, 15); }

// Made with BrotliEncoderCompress (quality 11): {"name":"<64 times b>","active":true}.
const std::string kBrotliDto(
    "\x1b\x58\x00\xf0\x8c\xd4\x62\xcd\x19\xee\xd4\x22\x62\x7b\x7d\x8b\x45\xa7\xef\x50\x44\x12"
    "\x4e\xd4\xce\x50\x03\x9a\xaa\x46\x64\x7a",
    32);
// The same encoder's output for 5 MiB of spaces.
const std::string kBrotliBomb("\x9b\xff\xff\x4f\xf8\x25\x40\xe2\xb1\x40\x20\xf7\xfe\x09", 14);

constexpr std::string_view kDtoJson = R"({"name":"bot","active":true})";

// A suffix after + counts as the type, so application/vnd.x+json is read as JSON while
// application/x-json is not. A + behind the semicolon belongs to a parameter and does not count. A
// refused type gives 422 and leaves the object untouched.
TEST(BodyParser, ChoosesTheDecoderByFoldedContentType) {
  struct {
    std::string_view content_type;
    bool read;
  } cases[] = {
      {"application/json", true},
      {"application/json;charset=UTF-8", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/vnd.x+json", true},
      {"application/vnd.api+json; charset=utf-8", true},
      {"text/plain", false},
      {"", false},
      {"application/x-json", false},
      {"text/plain; note=a+json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content_type));
    http::Ctx ctx(Post(c.content_type, std::string(kDtoJson)));
    AddBotTypeDto dto;
    util::Error err = route::BodyParser(ctx, &dto);
    if (c.read) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(dto.Name, "bot");
      EXPECT_TRUE(dto.Active);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.StatusCode(), 422);
      EXPECT_EQ(err.Text(), "Unprocessable Entity");
      EXPECT_EQ(dto.Name, "");
    }
  }
}

// Folding lowers the case and drops what stands between the slash and the +:
// application/vnd.api+json becomes application/json. Without a slash, as in vnd+json, nothing is
// cut. The multipart row keeps its parameter but in lower case, AbC to abc; boundaries are
// case-sensitive, so the folded value is no good for splitting a body whose delimiter has
// capitals, such as XyZ in the multipart test.
TEST(BodyParser, FoldsVendorContentTypes) {
  struct {
    std::string_view in, out;
  } cases[] = {
      {"application/vnd.api+json; charset=utf-8", "application/json"},
      {"application/vnd.x+json", "application/json"},
      {"APPLICATION/PROBLEM+XML", "application/xml"},
      {"text/plain; a=b+c", "text/plain"},
      {"vnd+json", "vnd+json"},
      {"Multipart/Form-Data; boundary=AbC", "multipart/form-data; boundary=abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(route::decode::FoldContentType(c.in), c.out) << c.in;
}

// JSON errors carry no prefix, unlike the "failed to decode: " of forms and the "failed to
// unmarshal: " of XML. In "nope" the n opens the literal null, so the complaint is about the
// second character, o in place of u.
TEST(BodyParser, JsonErrorsPassUnchanged) {
  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"nope", "invalid character 'o' in literal null (expecting 'u')"},
      {R"({"active":"yes"})",
       "json: cannot unmarshal string into Go struct field AddBotTypeDto.active of type bool"},
  };
  for (const auto& c : cases) {
    http::Ctx ctx(Post("application/json", c.body));
    AddBotTypeDto dto;
    EXPECT_EQ(route::BodyParser(ctx, &dto).Text(), c.want) << c.body;
  }
  // A JSON null is a valid document: it sets no member and is no error.
  http::Ctx ctx(Post("application/json", "null"));
  AddBotTypeDto dto;
  EXPECT_FALSE(route::BodyParser(ctx, &dto));
  EXPECT_EQ(dto.Name, "");
}

// The gzip row with two members checks that reading goes on after the first one ends: {"name": and
// "two members"} make a JSON document only when joined. In the failing rows the first letter of
// the decompressor's message is what the JSON reader trips over. The cut row keeps 12 bytes, which
// is the 10-byte gzip header and two bytes of data, so the header is accepted and the stream then
// ends too early, giving a different letter than a wrong header does.
TEST(BodyParser, DecompressesByContentEncoding) {
  struct {
    std::string_view encoding;
    std::string body;
    std::string want;  // the name read, or the error text
    bool ok;
  } cases[] = {
      {"gzip", Gzip(kDtoJson), "bot", true},
      {"deflate", Zlib(kDtoJson), "bot", true},
      {"br", kBrotliDto, std::string(64, 'b'), true},
      {"brotli", kBrotliDto, std::string(64, 'b'), true},
      {"gzip", Gzip(R"({"name":)") + Gzip(R"("two members"})"), "two members", true},
      {"identity", std::string(kDtoJson), "bot", true},
      {"GZIP", std::string(kDtoJson), "bot", true},  // not a known value: left as it is
      // A failed decompression's text becomes the body, which the JSON reader refuses.
      {"gzip", std::string(kDtoJson), "invalid character 'g' looking for beginning of value",
       false},
      {"deflate", std::string(kDtoJson), "invalid character 'z' looking for beginning of value",
       false},
      {"br", std::string(kDtoJson), "invalid character 'b' looking for beginning of value", false},
      {"gzip", Gzip(kDtoJson).substr(0, 12), "invalid character 'u' looking for beginning of value",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " " + c.want);
    http::Ctx ctx(Post("application/json", c.body, c.encoding));
    AddBotTypeDto dto;
    util::Error err = route::BodyParser(ctx, &dto);
    if (c.ok) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(dto.Name, c.want);
    } else {
      EXPECT_EQ(err.Text(), c.want);
    }
  }
}

TEST(BodyParser, DecompressedBodiesAreBoundedAtFourMiB) {
  const size_t limit = route::decode::kMaxDecodedBody;
  ASSERT_EQ(limit, 4194304u);
  // Exactly at the limit is read.
  std::string at_limit = R"({"name":")" + std::string(limit - 11, 'a') + R"("})";
  // The frame around the name takes 11 bytes, 9 for {"name":" and 2 for "}, which leaves limit -
  // 11 letters to land exactly on the bound.
  ASSERT_EQ(at_limit.size(), limit);
  {
    http::Ctx ctx(Post("application/json", Gzip(at_limit), "gzip"));
    AddBotTypeDto dto;
    ASSERT_FALSE(route::BodyParser(ctx, &dto));
    EXPECT_EQ(dto.Name.size(), limit - 11);
  }
  // One byte past the bound. Spaces are legal JSON white space, so without the bound the reader
  // would get to the end and report an unexpected end of input, a text the check below tells
  // apart.
  const std::string over(limit + 1, ' ');
  struct {
    std::string_view encoding;
    std::string body;
  } bombs[] = {{"gzip", Gzip(over)}, {"deflate", Zlib(over)}, {"br", kBrotliBomb}};
  for (const auto& b : bombs) {
    // The bodies are tiny as received, so the refusal must come from the expanded size and not
    // from a limit on the request itself.
    ASSERT_LT(b.body.size(), 10000u);
    http::Ctx ctx(Post("application/json", b.body, b.encoding));
    AddBotTypeDto dto;
    EXPECT_EQ(route::BodyParser(ctx, &dto).Text(), "request body too large after decompression")
        << b.encoding;
  }
  // XML bodies go through the same bound.
  http::Ctx ctx(Post("application/xml", Gzip(over), "gzip"));
  AddBotTypeDto dto;
  EXPECT_EQ(route::BodyParser(ctx, &dto).Text(), "request body too large after decompression");
}

// Names match in any case and unknown ones, such as other, are skipped. A byte that is not valid
// UTF-8, %FF, turns into U+FFFD. A bad value does not end the reading: in active=maybe&name=still
// the name is still set, active keeps its earlier value, and the error is returned.
TEST(BodyParser, FormFieldsMatchMemberNamesWithoutCase) {
  struct {
    std::string body;
    std::string name;
    bool active;
    std::string error;
  } cases[] = {
      {"name=bot&active=true", "bot", true, ""},
      {"NAME=bot&Active=on", "bot", true, ""},
      {"name=a%2Bb+c&active=1&other=x", "a+b c", true, ""},
      {"name=%FF", "\xef\xbf\xbd", true, ""},
      {"name=&active=", "", false, ""},  // empty values set the empty value
      {"active=F", "before", false, ""},
      {"active=maybe&name=still", "still", true,
       R"(failed to decode: error converting value for "active" to bool)"},
      {"active=yes", "before", true,
       R"(failed to decode: error converting value for "active" to bool)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    http::Ctx ctx(Post("application/x-www-form-urlencoded", c.body));
    // Both members start out set, so a row can tell a member set to its empty value from one left
    // alone: name=&active= yields "" and false, while active=F leaves the name at "before".
    AddBotTypeDto dto{"before", true};
    EXPECT_EQ(route::BodyParser(ctx, &dto).Text(), c.error);
    EXPECT_EQ(dto.Name, c.name);
    EXPECT_EQ(dto.Active, c.active);
  }
}

TEST(BodyParser, FormValuesConvertToNumbersAndTimes) {
  // %2B decodes to a plus sign, which the integer takes as its sign, while the bare + in
  // callbackTime decodes to the space between date and time.
  http::Ctx ok(Post("application/x-www-form-urlencoded",
                    "LocationType=%2B12&latitude=NaN&longitude=-Inf&accuracy=1.5&"
                    "callbackTime=2023-01-05+09:03:07&streetnumber=7"));
  model::LocationRecord rec;
  ASSERT_FALSE(route::BodyParser(ok, &rec));
  EXPECT_EQ(rec.LocationType, 12);
  EXPECT_TRUE(std::isnan(rec.Latitude));
  // -HUGE_VAL is negative infinity, which -Inf in the form has to produce.
  EXPECT_EQ(rec.Longitude, -HUGE_VAL);
  EXPECT_EQ(rec.Accuracy, 1.5);
  EXPECT_EQ(rec.CallbackTime.String(), "2023-01-05 09:03:07");
  EXPECT_EQ(rec.StreetNumber, "7");

  // Infinity must be written out: 1e400 is beyond the range of a double and is refused rather than
  // rounded to infinity. NaN is taken without a sign, but -NaN is not. 2023 is no leap year, so
  // February 29 is out of range, and the message quotes the time in its JSON form.
  struct {
    std::string body;
    std::string error;
  } bad[] = {
      {"locationType=1.5",
       R"(failed to decode: error converting value for "locationType" to int64)"},
      {"latitude=1e400", R"(failed to decode: error converting value for "latitude" to float64)"},
      {"latitude=-NaN", R"(failed to decode: error converting value for "latitude" to float64)"},
      {"callbackTime=2023-02-29+00:00:00",
       R"(failed to decode: parsing time "\"2023-02-29 00:00:00\"": day out of range)"},
  };
  for (const auto& c : bad) {
    http::Ctx ctx(Post("application/x-www-form-urlencoded", c.body));
    model::LocationRecord r;
    EXPECT_EQ(route::BodyParser(ctx, &r).Text(), c.error) << c.body;
  }

  http::Ctx query(
      Post("application/x-www-form-urlencoded", "startTime=&endTime=2023-01-05%2009:03:07"));
  dto::GetDto q;
  // Set beforehand, so that finding it absent later proves the empty value cleared it.
  q.StartTime = util::Time();
  ASSERT_FALSE(route::BodyParser(query, &q));
  EXPECT_FALSE(q.StartTime.has_value()) << "an empty value leaves an optional bound absent";
  ASSERT_TRUE(q.EndTime.has_value());
  EXPECT_EQ(q.EndTime->String(), "2023-01-05 09:03:07");
}

// The preamble before the first delimiter is skipped, and just the line break directly before a
// delimiter belongs to that delimiter, so the break inside the first value survives. The second
// part matches the member name too, but its filename makes it a file, so "file content" does not
// replace the name. Header names match in any case, and both the boundary and a field name may
// come with or without quotes.
TEST(BodyParser, MultipartTextFieldsAreReadAndFilesIgnored) {
  const std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"Name\"\r\n\r\n"
      "bot\r\nwith a line\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"name\"; filename=\"n.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "file content\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=active\r\n\r\n"
      "true\r\n"
      "--XyZ--\r\n";
  http::Ctx ctx(Post("multipart/form-data; boundary=\"XyZ\"", body));
  AddBotTypeDto dto;
  ASSERT_FALSE(route::BodyParser(ctx, &dto));
  EXPECT_EQ(dto.Name, "bot\r\nwith a line");
  EXPECT_TRUE(dto.Active);

  // The cut at 80 bytes falls right behind "with a line" (10 of preamble, 7 of delimiter, 47 of
  // header, 16 of value), so the first value is complete but no delimiter follows. The last row
  // ends without a line break after the closing delimiter; that is accepted, and the error comes
  // from the value.
  struct {
    std::string content_type, body, error;
  } bad[] = {
      {"multipart/form-data", body, "multipart: no boundary in Content-Type"},
      {"multipart/form-data; boundary=XyZ", body.substr(0, 80),
       "multipart: unexpected end of body"},
      {"multipart/form-data; boundary=other", body, "multipart: no opening boundary"},
      {"multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=active\r\n\r\nno\r\n--XyZ--",
       R"(failed to decode: error converting value for "active" to bool)"},
  };
  for (const auto& c : bad) {
    http::Ctx bctx(Post(c.content_type, c.body));
    AddBotTypeDto d;
    EXPECT_EQ(route::BodyParser(bctx, &d).Text(), c.error) << c.content_type;
  }
}

// The root element may have any name, but members need their exact case. Text inside a nested
// element is left out, giving xz. An entity declared in the DOCTYPE is not expanded and stays as
// &e;. Unlike in a form, a bad value ends the reading, so the Name after it stays empty. Offset 12
// in the mismatch row is the a of the closing tag.
TEST(BodyParser, XmlElementsMatchMemberNamesExactly) {
  struct {
    std::string body;
    std::string name;
    bool active;
    std::string error;
  } cases[] = {
      {"<AddBotTypeDto><Name>bot</Name><Active> true </Active></AddBotTypeDto>", "bot", true, ""},
      {"<any><name>bot</name><ACTIVE>true</ACTIVE></any>", "", false, ""},
      {"<a><Name>x<b>nested</b>z</Name></a>", "xz", false, ""},
      {"<a><Name><![CDATA[<b>&]]></Name></a>", "<b>&", false, ""},
      {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a><Name>&e;</Name></a>", "&e;", false, ""},
      {"<a><Active>nope</Active><Name>late</Name></a>", "", false,
       R"(failed to unmarshal: error converting value for "Active" to bool)"},
      {"", "", false, "failed to unmarshal: No document element found at offset 0"},
      {"<a><Name>x</a>", "", false, "failed to unmarshal: Start-end tags mismatch at offset 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    http::Ctx ctx(Post("text/xml; charset=utf-8", c.body));
    AddBotTypeDto dto;
    EXPECT_EQ(route::BodyParser(ctx, &dto).Text(), c.error);
    EXPECT_EQ(dto.Name, c.name);
    EXPECT_EQ(dto.Active, c.active);
  }
  http::Ctx zipped(Post("application/xml",
                        Gzip("<r><CallbackTime>2023-01-05 09:03:07</CallbackTime>"
                             "<Street>Main</Street></r>"),
                        "gzip"));
  model::LocationRecord rec;
  ASSERT_FALSE(route::BodyParser(zipped, &rec));
  EXPECT_EQ(rec.CallbackTime.String(), "2023-01-05 09:03:07");
  EXPECT_EQ(rec.Street, "Main");
}

// The name is decoded before it is compared, so my+id is found as "my id", and the comparison
// keeps case. The value starts after the first =, and a broken escape stays as written. An absent
// argument and one without a value both give "", so a caller cannot tell them apart.
TEST(Query, FirstExactArgumentPercentDecoded) {
  struct {
    std::string_view query, name, want;
  } cases[] = {
      {"id=a%2Bb+c", "id", "a+b c"},
      {"id=1&id=2", "id", "1"},
      {"x=1&id=2", "id", "2"},
      {"ID=1", "id", ""},
      {"x=1", "id", ""},
      {"", "id", ""},
      {"id", "id", ""},
      {"id=100%", "id", "100%"},
      {"id=%zz%4", "id", "%zz%4"},
      {"id=%e4%b8%ad", "id", "\xe4\xb8\xad"},
      {"a%3Db=1", "a=b", "1"},
      {"my+id=5", "my id", "5"},
      {"id=a=b", "id", "a=b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route::Query(c.query, c.name), c.want) << c.query << " / " << c.name;
  }
}

}  // namespace

namespace {

TEST(BodyParser, TheQueryReadsItsPagingMembersFromEveryBodyKind) {
  struct Case {
    std::string_view content_type;
    std::string body;
  };
  // The XML row needs the members' own capitals, where JSON and form keys fold, and the number is
  // read despite the spaces around it.
  const Case cases[] = {
      {"application/json", R"({"limit":25,"order":"desc","afterId":"42"})"},
      {"application/json", R"({"LIMIT":25,"Order":"desc","AFTERID":"42"})"},  // keys fold
      {"application/x-www-form-urlencoded", "limit=25&order=desc&afterId=42"},
      {"application/xml", "<q><Limit> 25 </Limit><Order>desc</Order><AfterId>42</AfterId></q>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    http::Ctx ctx(Post(c.content_type, c.body));
    dto::GetDto q;
    util::Error err = route::BodyParser(ctx, &q);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(q.Limit, std::optional<int64_t>(25));
    EXPECT_EQ(q.Order, std::optional<std::string>("desc"));
    EXPECT_EQ(q.AfterId, std::optional<std::string>("42"));
    EXPECT_TRUE(q.Ordered());
    EXPECT_TRUE(q.Descending());
  }
  // Without them the query is the plain window; an empty form value leaves a member absent.
  for (const auto& [type, body] : {std::pair<std::string_view, std::string>{"application/json",
                                                                            R"({"limit":null})"},
                                   {"application/x-www-form-urlencoded", "limit=&order="}}) {
    http::Ctx ctx(Post(type, body));
    dto::GetDto q;
    // A limit is set first, so the parser is not handed an object that is plain to begin with.
    q.Limit = 3;
    ASSERT_FALSE(route::BodyParser(ctx, &q)) << body;
    EXPECT_FALSE(q.Ordered()) << body;
  }
}

// Four elements meet the limit of 4 exactly. A null element counts as one and becomes a default
// record, so the positions of later records do not shift.
TEST(BodyParser, ABatchIsAJsonArrayOfRecordsWithinItsLimit) {
  std::vector<model::LocationRecord> records;
  http::Ctx gz(Post("application/json",
                    Gzip(R"([{"latitude":1.5},{"city":"a"}, null ,{"id":"x"}])"), "gzip"));
  ASSERT_FALSE(route::BodyParser(gz, &records, 4));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Latitude, 1.5);
  EXPECT_EQ(records[1].City, "a");
  EXPECT_EQ(records[2], model::LocationRecord{});
  EXPECT_EQ(records[3].Id, "x");

  struct Case {
    std::string_view content_type;
    std::string body;
    std::string error;
  };
  const Case refused[] = {
      {"application/json", "[{},{},{},{},{}]", "定位信息数组最多 4 条, 收到 5 条"},
      {"application/json", " [ ] ", "定位信息数组不能为空"},
      {"application/json", R"("text")", "请求体必须是定位信息的 JSON 数组"},
      {"application/json", "[{}]]", "invalid character ']' after top-level value"},
      {"application/json", R"([{},{"speed":true}])",
       "第 1 条定位信息 (从 0 起): json: cannot unmarshal bool into Go struct field "
       "LocationRecord.speed of type float64"},
      {"application/x-www-form-urlencoded", "latitude=1", "Unprocessable Entity"},
  };
  for (const Case& c : refused) {
    http::Ctx ctx(Post(c.content_type, c.body));
    // Two records are put in first, so the check for an empty vector proves that a refusal clears
    // the target. In the speed row that includes the first element, which is valid by itself.
    records.assign(2, model::LocationRecord{});
    EXPECT_EQ(route::BodyParser(ctx, &records, 4).Text(), c.error) << c.body;
    EXPECT_TRUE(records.empty()) << c.body;
  }
}

}  // namespace
