// The registered API document and its rendering: the fixed members, the member orders of
// the template, the Description escaping steps, and the document registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/doc_info.h"
#include "docs/docs.h"
#include "docs/swag.h"

namespace {

std::string Registered() {
  std::string doc;
  util::Error err = swag::ReadDoc("swagger", &doc);
  // The check is non-fatal because gtest's ASSERT macros need a function returning void, and this
  // one returns the text.
  EXPECT_FALSE(err) << err.Text();
  return doc;
}

// The keys of the objects that open at the given indentation inside the block that starts
// at the line `start` (the document is written four spaces per level, one member a line).
std::vector<std::string> KeysAt(const std::string& doc, const std::string& start, size_t indent) {
  std::vector<std::string> keys;
  // An empty start means the whole document. In either case the scan begins on the line after the
  // matched one, so the opening line itself yields no key.
  size_t at = start.empty() ? 0 : doc.find(start);
  // A block that isn't found gives an empty list, which then fails the caller's comparison instead
  // of passing unnoticed.
  if (at == std::string::npos) return keys;
  const std::string lead(indent, ' ');
  // The closing brace of a block stands one level left of its members: members at 8 spaces end at
  // a brace after 4. The indent must be at least 4, since the unsigned subtraction would wrap
  // below that.
  const std::string close_block(indent - 4, ' ');
  for (size_t pos = doc.find('\n', at) + 1; pos < doc.size();) {
    size_t end = doc.find('\n', pos);
    std::string line = doc.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // rfind with position 0 is a prefix test. Braces of deeper objects have more spaces before
    // them, so they don't end the scan.
    if (line.rfind(close_block + "}", 0) == 0) break;  // the block ends
    // The quote must follow the indentation directly, which skips members that are nested deeper.
    if (line.rfind(lead + "\"", 0) == 0) {
      // The opening quote is at index indent, so the search for the closing one starts just after
      // it. For the line of "info" at indent 4, q is 9 and substr(5, 4) gives info.
      size_t q = line.find('"', indent + 1);
      keys.push_back(line.substr(indent + 1, q - indent - 1));
    }
    // The last line has no line feed after it. Without this break pos would wrap round to 0 and
    // the scan would start again.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return keys;
}

TEST(SwaggerDoc, RegisteredDocumentHasTheFixedMembers) {
  const std::string doc = Registered();
  // The expected texts include the line feeds, indentation and commas, so they also fix the level
  // and place of a member: "version" has no comma because it is the last one in its object.
  for (const char* line :
       {"\n    \"schemes\": [],\n", "\n    \"swagger\": \"2.0\",\n", "\n    \"host\": \"\",\n",
        "\n    \"basePath\": \"/\",\n", "\n        \"version\": \"1.0\"\n",
        "\n        \"title\": \"orvane-middle-service API\",\n",
        "\n        \"description\": \"orvane-middle-service 的 swagger\",\n"}) {
    EXPECT_NE(doc.find(line), std::string::npos) << "missing line: " << line;
  }
  // Rendering hands back the raw template when it can't be filled, so a leftover pair of braces
  // shows that the real template failed.
  EXPECT_EQ(doc.find("{{"), std::string::npos) << "a placeholder was left unfilled";
  EXPECT_EQ(doc.front(), '{');
  EXPECT_EQ(doc.back(), '}');
}

TEST(SwaggerDoc, MembersPathsAndDefinitionsAreInTheirOrder) {
  const std::string doc = Registered();
  // At indent 4 the closing prefix is empty, so the scan runs until the brace in column 0 that
  // ends the document.
  EXPECT_EQ(KeysAt(doc, "", 4), (std::vector<std::string>{"schemes", "swagger", "info", "host",
                                                          "basePath", "paths", "definitions"}));
  EXPECT_EQ(KeysAt(doc, "    \"info\": {", 8),
            (std::vector<std::string>{"description", "title", "termsOfService", "contact",
                                      "license", "version"}));
  EXPECT_EQ(KeysAt(doc, "    \"paths\": {", 8),
            (std::vector<std::string>{"/bot/type/add", "/bot/type/del", "/bot/type/list",
                                      "/record/location/batch", "/record/location/export",
                                      "/record/location/get", "/record/location/latest",
                                      "/record/location/post"}));
  // The start line is at 8 spaces but the keys are read at 16, two levels down. The scan therefore
  // ends at the first brace after 12 spaces, the end of the nested object, not of the whole
  // definition.
  EXPECT_EQ(
      KeysAt(doc, "        \"dto.GetDto\": {", 16),
      (std::vector<std::string>{"afterId", "deviceId", "endTime", "limit", "order", "startTime"}));
  EXPECT_EQ(KeysAt(doc, "    \"definitions\": {", 8),
            (std::vector<std::string>{"bottype.AddBotTypeDto", "dto.GetDto", "dto.LatestDto",
                                      "errorx.CodeErrorResponse", "model.BotType",
                                      "model.LocationRecord", "resp.Response"}));
  EXPECT_EQ(KeysAt(doc, "        \"/bot/type/del\": {", 16),
            (std::vector<std::string>{"description", "consumes", "produces", "tags", "summary",
                                      "parameters", "responses"}));
  EXPECT_EQ(KeysAt(doc, "        \"model.LocationRecord\": {", 16),
            (std::vector<std::string>{
                "accuracy", "adCode",   "address",      "altitude",     "bearing",   "callbackTime",
                "city",     "cityCode", "country",      "description",  "deviceId",  "district",
                "id",       "latitude", "locationTime", "locationType", "longitude", "province",
                "speed",    "street",   "streetNumber"}));
}

TEST(SwaggerDoc, DescriptionIsEscapedStepByStep) {
  struct Case {
    const char* description;
    const char* rendered;
  };
  const Case cases[] = {
      {"line1\nline2", R"(line1\nline2)"},  // step 1: line feed -> \n
      {"a\tb", R"(a\tb)"},                  // tab -> \t
      {R"(say "hi")", R"(say \"hi\")"},     // quote -> \"
      {R"(pre\"post)", R"(pre\\\"post)"},   // an escaped quote stays escaped
      {"\"\n\"", R"(\"\n\")"},              // the steps do not disturb each other
      {"中文 <b>&", "中文 <b>&"},           // nothing else is touched
  };
  for (const Case& c : cases) {
    // The template is nothing but the placeholder, so the result is the escaped description alone.
    swag::DocInfo info("1", "", "/", {}, "t", c.description, "x", "{{.Description}}");
    EXPECT_EQ(info.ReadDoc(), c.rendered) << c.description;
  }
}

TEST(SwaggerDoc, FirstReadRewritesLineFeedsInTheRecordOnce) {
  swag::DocInfo info("1", "", "/", {}, "t", "a\nb", "x", "[{{.Description}}]");
  EXPECT_EQ(info.ReadDoc(), R"([a\nb])");
  // The read changes the stored description: the line feed is now a backslash and an n. The second
  // read finds no line feed left and gives the same text.
  EXPECT_EQ(info.Description(), R"(a\nb)");
  EXPECT_EQ(info.ReadDoc(), R"([a\nb])");  // the record's backslash is not escaped again
}

TEST(SwaggerDoc, OtherPlaceholdersAreInsertedAsTheyStand) {
  swag::DocInfo info("v\"1", "h:1", "/b\"", {"http", "https"}, "T\t\"", "d", "x",
                     "{{.Schemes}}|{{ .Title }}|{{.Version}}|{{.Host}}|{{.BasePath}}");
  // Schemes are rendered as a JSON array, while the other fields go in raw, with quotes and tabs
  // unescaped. Whoever sets them must supply text that fits its place in the JSON. Spaces inside
  // the braces are accepted.
  EXPECT_EQ(info.ReadDoc(), "[\"http\",\"https\"]|T\t\"|v\"1|h:1|/b\"");
}

// Filling is all or nothing: with an unknown name or an unclosed placeholder even the valid Title
// stays as it was.
TEST(SwaggerDoc, TemplateThatCannotBeFilledIsAnsweredUnfilled) {
  for (const char* tmpl : {"{\"a\": \"{{.Unknown}}\", \"t\": \"{{.Title}}\"}",
                           "{\"t\": \"{{.Title}}\", \"b\": \"{{.BasePath\"}"}) {
    swag::DocInfo info("1", "", "/", {}, "t", "d", "x", tmpl);
    EXPECT_EQ(info.ReadDoc(), tmpl);
  }
}

TEST(SwaggerRegistry, UnknownNameIsAnError) {
  std::string doc = "unchanged";
  util::Error err = swag::ReadDoc("nope", &doc);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "no swag named \"nope\" was registered");
  EXPECT_FALSE(err.IsStatusError());
  // A failed lookup leaves the caller's string as it was.
  EXPECT_EQ(doc, "unchanged");
}

TEST(SwaggerRegistry, RegisteredUnderItsInstanceName) {
  EXPECT_EQ(docs::SwaggerInfo().InstanceName(), "swagger");
  swag::DocInfo other("2", "", "/", {}, "other", "d", "other-doc", "{{.Title}}");
  swag::Register("other-doc", &other);
  std::string doc;
  ASSERT_FALSE(swag::ReadDoc("other-doc", &doc));
  // The text is the title from the template, while the lookup went by the name other-doc.
  EXPECT_EQ(doc, "other");
}

TEST(SwaggerRegistryDeathTest, SecondDocumentUnderTheSameNameEndsTheProcess) {
  swag::DocInfo twin("1", "", "/", {}, "t", "d", "swagger", "{}");
  // The statement runs in a child process, so the exit doesn't end the test run. The duplicate
  // arises because the real document already holds the name "swagger". The empty pattern accepts
  // whatever is written to stderr.
  EXPECT_EXIT(swag::Register("swagger", &twin), testing::ExitedWithCode(1), "");
}

}  // namespace
