// The manifest reader: which files are accepted or rejected as a whole, and
// what the accepted ones hold.
#include "manifest/manifest.h"
#include "manifest/manifest_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

// A document made of the required members, with one spot replaced per case.
std::string doc(std::string_view format, std::string_view server, std::string_view profiles,
                std::string_view extra = "") {
  // Each non-empty part becomes a member followed by a comma, and an empty part is left out; the
  // last comma is dropped before the brace, so doc("1", "{}", "") gives {"format":1,"server":{}}.
  std::string text = "{";
  if (!format.empty()) text += std::string("\"format\":") + std::string(format) + ",";
  if (!server.empty()) text += std::string("\"server\":") + std::string(server) + ",";
  if (!profiles.empty()) text += std::string("\"profiles\":") + std::string(profiles);
  if (!extra.empty()) text += std::string(",") + std::string(extra);
  if (text.back() == ',') text.pop_back();
  return text + "}";
}

// Joins by appending: GCC 12 warns falsely about "literal" + std::string.
std::string cat(std::string_view a, std::string_view b, std::string_view c = "") {
  std::string out(a);
  out += b;
  out += c;
  return out;
}

// One profile holding exactly the given tool text in an otherwise minimal document, so each tool
// case varies the tool alone: withTool(okTool) gives
// {"format":1,"server":{},"profiles":[{"tools":[{"name":"t","inputSchema":{}}]}]}.
std::string withTool(std::string_view tool) { return doc("1", "{}", "[{\"tools\":[" + std::string(tool) + "]}]"); }

// The smallest tool the reader accepts: a non-empty string name and an object inputSchema.
constexpr std::string_view okTool = R"({"name":"t","inputSchema":{}})";

// what labels the case in failure output; accepted says whether parseManifest should return a
// manifest.
struct Case {
  const char* what;
  std::string text;
  bool accepted;
};

// An object holding `levels` levels of objects, itself included.
std::string nested(size_t levels) {
  // The loop writes levels - 1 openings of {"a":, then an empty object, then as many closings, so
  // nested(3) is {"a":{"a":{}}}; levels must be at least 1, since it counts the object itself.
  std::string text;
  for (size_t i = 1; i < levels; ++i) text += R"({"a":)";
  text += "{}";
  return text + std::string(levels - 1, '}');
}

// Only the whole-file verdict is checked: unknown keys and wrong types in optional members pass,
// while a fault in format, server, profiles, a tool, a prompt entry or a resource entry rejects
// the entire file, even one bad tool in a later profile.
TEST(ParseManifest, AcceptsOrRejectsWholeFile) {
  // format must be exactly the integer 1 (1.0, 1e0, "1", 0, 2, -1 and true all fail), and only its
  // first occurrence counts; a 60-level schema plus the four reply levels above it reaches exactly
  // 64, so 61 is one too many.
  const std::vector<Case> cases = {
      {"minimal", doc("1", "{}", "[{\"tools\":[]}]"), true},
      {"byte-order mark", cat("\xEF\xBB\xBF", doc("1", "{}", "[{\"tools\":[]}]")), true},
      {"blanks around", cat(" \r\n\t", doc("1", "{}", "[{\"tools\":[]}]"), "\n "), true},
      {"format first occurrence counts", R"({"format":1,"format":2,"server":{},"profiles":[{"tools":[]}]})", true},
      {"format repeated, first is 2", R"({"format":2,"format":1,"server":{},"profiles":[{"tools":[]}]})", false},
      {"unknown keys everywhere",
       doc("1", R"({"x":[1],"name":"n"})", R"([{"x":{},"tools":[{"name":"t","inputSchema":{},"x":null}]}])",
           R"("x":true,"prompts":[{"x":1,"arguments":[{"x":2}]}],"resources":[{"x":3}])"),
       true},
      {"prompts an object", withTool(okTool).insert(1, R"("prompts":{"a":1},)"), true},
      {"resources a string", withTool(okTool).insert(1, R"("resources":"r",)"), true},
      {"prompt arguments a number", doc("1", "{}", "[{\"tools\":[]}]", R"("prompts":[{"arguments":5}])"), true},
      {"outputSchema a string", withTool(R"({"name":"t","inputSchema":{},"outputSchema":"s"})"), true},
      {"annotations an array", withTool(R"({"name":"t","inputSchema":{},"annotations":[true]})"), true},
      {"server name missing", doc("1", R"({"title":"x"})", "[{\"tools\":[]}]"), true},
      {"profile name a number", doc("1", "{}", R"([{"name":5,"tools":[]}])"), true},

      {"not JSON", "{", false},
      {"empty text", "", false},
      {"trailing garbage", doc("1", "{}", "[{\"tools\":[]}]") + " x", false},
      {"comment", cat("/* c */", doc("1", "{}", "[{\"tools\":[]}]")), false},
      {"root an array", cat("[", doc("1", "{}", "[{\"tools\":[]}]"), "]"), false},
      {"format 1.0", doc("1.0", "{}", "[{\"tools\":[]}]"), false},
      {"format 1e0", doc("1e0", "{}", "[{\"tools\":[]}]"), false},
      {"format string", doc("\"1\"", "{}", "[{\"tools\":[]}]"), false},
      {"format 2", doc("2", "{}", "[{\"tools\":[]}]"), false},
      {"format 0", doc("0", "{}", "[{\"tools\":[]}]"), false},
      {"format -1", doc("-1", "{}", "[{\"tools\":[]}]"), false},
      {"format true", doc("true", "{}", "[{\"tools\":[]}]"), false},
      {"format missing", doc("", "{}", "[{\"tools\":[]}]"), false},
      {"server missing", doc("1", "", "[{\"tools\":[]}]"), false},
      {"server an array", doc("1", "[]", "[{\"tools\":[]}]"), false},
      {"server null", doc("1", "null", "[{\"tools\":[]}]"), false},
      {"profiles missing", doc("1", "{}", ""), false},
      {"profiles empty", doc("1", "{}", "[]"), false},
      {"profiles an object", doc("1", "{}", R"({"tools":[]})"), false},
      {"profile not an object", doc("1", "{}", R"([[]])"), false},
      {"profile without tools", doc("1", "{}", R"([{"name":"core"}])"), false},
      {"profile tools an object", doc("1", "{}", R"([{"tools":{}}])"), false},
      {"tool not an object", withTool("\"t\""), false},
      {"tool name empty", withTool(R"({"name":"","inputSchema":{}})"), false},
      {"tool name missing", withTool(R"({"inputSchema":{}})"), false},
      {"tool name a number", withTool(R"({"name":1,"inputSchema":{}})"), false},
      {"inputSchema missing", withTool(R"({"name":"t"})"), false},
      {"inputSchema a string", withTool(R"({"name":"t","inputSchema":"{}"})"), false},
      {"inputSchema an array", withTool(R"({"name":"t","inputSchema":[]})"), false},
      {"one bad tool among good ones", withTool(std::string(okTool) + R"(,{"name":"","inputSchema":{}})"), false},
      {"bad tool in a later profile",
       doc("1", "{}", "[{\"tools\":[" + std::string(okTool) + "]},{\"tools\":[{\"name\":\"u\"}]}]"), false},
      {"prompt a number", doc("1", "{}", "[{\"tools\":[]}]", R"("prompts":[{},5])"), false},
      {"prompt argument a string", doc("1", "{}", "[{\"tools\":[]}]", R"("prompts":[{"arguments":["a"]}])"), false},
      {"resource null", doc("1", "{}", "[{\"tools\":[]}]", R"("resources":[null])"), false},
      // A name that is not UTF-8 could be listed only cleaned, and then never called.
      {"tool name of ill-formed UTF-8", withTool("{\"name\":\"t\xC3(\",\"inputSchema\":{}}"), false},
      // Schemas are listed four levels down in the reply, which must stay
      // within the 64 levels a reader takes.
      {"inputSchema of 60 levels", withTool(R"({"name":"t","inputSchema":)" + nested(60) + "}"), true},
      {"inputSchema of 61 levels", withTool(R"({"name":"t","inputSchema":)" + nested(61) + "}"), false},
      {"outputSchema of 61 levels", withTool(R"({"name":"t","inputSchema":{},"outputSchema":)" + nested(61) + "}"),
       false},
  };
  // The text is printed beside the case name, so a failure shows the exact input.
  for (const Case& c : cases) {
    EXPECT_EQ(parseManifest(c.text).has_value(), c.accepted) << c.what << ": " << c.text;
  }
}

// Wrong-typed optional values read as empty or unset instead of failing the file: a numeric title
// gives "", a readOnlyHint of 1 stays nullopt, and an annotations string leaves all four hints
// unset.
TEST(ParseManifest, ReadsEveryField) {
  const std::string text = R"({
    "format": 1, "version": "4.6", "executable_stamp": "1234-5678",
    "server": {"name": "vemo", "title": "Vemo\u00e9", "version": "2.0", "instructions": "Use it.", "x": 1},
    "profiles": [
      {"name": "core", "tools": [
        {"name": "a", "title": 7, "description": "first",
         "inputSchema": { "type" : "object", "properties": {"z": {"type": "string"}, "b": {}} },
         "outputSchema": {"type": "object"},
         "annotations": {"readOnlyHint": 1, "destructiveHint": false, "idempotentHint": true}},
        {"name": "b", "inputSchema": {}, "annotations": "all"}
      ]},
      {"name": "full", "tools": []},
      {"tools": [{"name": "c", "inputSchema": {}}]}
    ],
    "prompts": [
      {"name": "p", "title": "P", "description": "d", "text": "Draw {{what}}",
       "arguments": [{"name": "what", "description": "w", "required": true},
                     {"name": "s", "required": "true"}, {"name": "n", "required": 1}, {}]},
      {"text": "bare"}
    ],
    "resources": [
      {"uri": "vemo://help/overview", "name": "o", "title": "O", "description": "D", "mimeType": "text/markdown",
       "text": "line\nnext"},
      {"uri": 5}
    ]
  })";
  // Unknown members such as x in server are skipped; everything else here is read.
  const std::optional<MCPManifest> m = parseManifest(text);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, "4.6");
  EXPECT_EQ(m->executable_stamp, "1234-5678");
  EXPECT_EQ(m->server.name, "vemo");
  EXPECT_EQ(m->server.title, "Vemo\xC3\xA9");
  EXPECT_EQ(m->server.version, "2.0");
  EXPECT_EQ(m->server.instructions, "Use it.");

  ASSERT_EQ(m->profiles.size(), 3u);
  EXPECT_EQ(m->profiles[0].name, "core");
  EXPECT_EQ(m->profiles[1].name, "full");
  // The third profile has no name and is kept with an empty one.
  EXPECT_EQ(m->profiles[2].name, "");
  EXPECT_TRUE(m->profiles[1].tools.empty());
  ASSERT_EQ(m->profiles[0].tools.size(), 2u);
  const MCPToolDescriptor& a = m->profiles[0].tools[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.description, "first");
  // The schema is stored re-serialised compactly: the whitespace goes and the key order stays, z
  // before b.
  EXPECT_EQ(a.inputSchema, R"({"type":"object","properties":{"z":{"type":"string"},"b":{}}})");
  EXPECT_EQ(a.outputSchema, R"({"type":"object"})");
  EXPECT_EQ(a.readOnlyHint, std::nullopt);
  EXPECT_EQ(a.destructiveHint, std::optional<bool>(false));
  EXPECT_EQ(a.idempotentHint, std::optional<bool>(true));
  EXPECT_EQ(a.openWorldHint, std::nullopt);
  const MCPToolDescriptor& b = m->profiles[0].tools[1];
  EXPECT_EQ(b.inputSchema, "{}");
  // An absent outputSchema is the empty string, while an empty inputSchema is stored as {}.
  EXPECT_EQ(b.outputSchema, "");
  EXPECT_FALSE(b.readOnlyHint || b.destructiveHint || b.idempotentHint || b.openWorldHint);
  EXPECT_EQ(m->profiles[2].tools.at(0).name, "c");

  ASSERT_EQ(m->server.prompts.size(), 2u);
  const MCPPromptDescriptor& p = m->server.prompts[0];
  EXPECT_EQ(p.name, "p");
  EXPECT_EQ(p.title, "P");
  EXPECT_EQ(p.description, "d");
  EXPECT_EQ(p.text, "Draw {{what}}");
  // The empty argument object {} still counts, which makes four arguments.
  ASSERT_EQ(p.arguments.size(), 4u);
  EXPECT_EQ(p.arguments[0].name, "what");
  EXPECT_EQ(p.arguments[0].description, "w");
  EXPECT_TRUE(p.arguments[0].required);
  EXPECT_FALSE(p.arguments[1].required);  // the string "true" is not the literal
  EXPECT_FALSE(p.arguments[2].required);
  EXPECT_FALSE(p.arguments[3].required);
  EXPECT_EQ(p.arguments[3].name, "");
  EXPECT_EQ(m->server.prompts[1].text, "bare");
  // A prompt without arguments gets an empty list, not an error.
  EXPECT_TRUE(m->server.prompts[1].arguments.empty());

  ASSERT_EQ(m->server.resources.size(), 2u);
  const MCPResourceDescriptor& r = m->server.resources[0];
  EXPECT_EQ(r.uri, "vemo://help/overview");
  EXPECT_EQ(r.name, "o");
  EXPECT_EQ(r.title, "O");
  EXPECT_EQ(r.description, "D");
  EXPECT_EQ(r.mimeType, "text/markdown");
  EXPECT_EQ(r.text, "line\nnext");
  EXPECT_EQ(m->server.resources[1].uri, "");  // a number reads as the empty string
}

TEST(ParseManifest, KeepsStringBytesAsWritten) {
  // The file's bytes are not validated: ill-formed UTF-8 and escaped NULs survive.
  const std::string text = doc("1", "{\"name\":\"a\xC3(b\",\"title\":\"x\\u0000y\"}", "[{\"tools\":[]}]");
  const std::optional<MCPManifest> m = parseManifest(text);
  ASSERT_TRUE(m.has_value());
  // Unlike schemas, which the next test shows cleaned, these texts keep the ill-formed C3 byte.
  EXPECT_EQ(m->server.name, "a\xC3(b");
  EXPECT_EQ(m->server.title, std::string("x\0y", 3));
}

TEST(ParseManifest, SchemasAreStoredCleanWithEachNameOnce) {
  // Schemas go out to the client as stored: ill-formed UTF-8 in them is
  // dropped as in every other manifest text, and of a repeated name the
  // first counts, as everywhere in the file.
  const std::string tool =
      "{\"name\":\"t\",\"inputSchema\":{\"type\":\"object\",\"description\":\"a\xC3(b\",\"type\":\"array\","
      "\"properties\":{\"x\xFF\":{},\"x\":{\"enum\":[\"\xED\xA0\x80ok\"]}}},"
      "\"outputSchema\":{\"required\":[],\"required\":[\"y\"]}}";
  const std::optional<MCPManifest> m = parseManifest(withTool(tool));
  ASSERT_TRUE(m.has_value());
  const MCPToolDescriptor& t = m->profiles[0].tools[0];
  // The first "type" wins over "array"; the description loses the C3 byte and the "(" after it,
  // leaving "ab"; the key x followed by byte FF cleans to "x", so the later "x" with its enum is
  // the repeat that is dropped.
  EXPECT_EQ(t.inputSchema, R"({"type":"object","description":"ab","properties":{"x":{}}})");
  // Of the two required members the first, the empty array, is kept.
  EXPECT_EQ(t.outputSchema, R"({"required":[]})");
}

// An empty server object still gives a manifest; version and executable_stamp default to empty
// too, and the freshness checks treat an empty stamp as another build.
TEST(ParseManifest, EmptyServerGivesEmptyIdentity) {
  const std::optional<MCPManifest> m = parseManifest(doc("1", "{}", "[{\"tools\":[]}]"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->server.name, "");
  EXPECT_EQ(m->server.title, "");
  EXPECT_EQ(m->server.version, "");
  EXPECT_EQ(m->server.instructions, "");
  EXPECT_EQ(m->version, "");
  EXPECT_EQ(m->executable_stamp, "");
}

// The one-pass reader: what it takes it reads as the document reader does
// (schemas included, byte for byte), and what it is not certain of it leaves
// to that reader.
TEST(ScanManifest, TakesPlainTextsAsTheDocumentReaderDoesAndLeavesTheRest) {
  const std::string full = R"({ "format": 1, "version": "4.6", "executable_stamp": "s;t",
    "prompts": [ { "name": "p", "title": "P", "description": "d", "text": "Hi {{who}}",
                   "arguments": [ { "name": "who", "description": "w", "required": true },
                                  { "name": "x", "required": "yes" } ] } ],
    "server": { "name": "vemo", "title": 5, "version": "4.6", "instructions": "line\none \"q\" \\ \/" },
    "profiles": [
      { "name": "core", "x": [1, -2, {"y": null}], "tools": [
        { "name": "draw", "title": "Draw", "description": "caf\u00e9-free but café",
          "inputSchema": { "type": "object",
                           "properties": { "size": { "type": "integer", "minimum": -1, "maximum": 1024 },
                                           "note": { "description": "tab\there \"q\" é" } },
                           "required": [ "size" ], "additionalProperties": false },
          "outputSchema": {"type":"object"},
          "annotations": { "readOnlyHint": true, "openWorldHint": false, "destructiveHint": 1 } },
        { "name": "erase", "inputSchema": {}, "outputSchema": "none", "annotations": [] } ] },
      { "tools": [] } ],
    "resources": [ { "uri": "vemo://help/x", "name": "x", "mimeType": "text/plain", "text": "t" } ] })";
  // plain nests arrays and objects in a schema yet has no escapes, fractions or repeats, so the
  // scan takes it.
  const std::string plain = withTool(R"({"name":"t","inputSchema":{"a":[1,{"b":"c"}],"d":true}})");
  // The one-byte escapes \", \n and \/ are taken in plain texts, while \/ inside a schema is left,
  // as a later case shows.
  const std::string plainText = R"({"name":"t","title":"Tool","description":"a \"b\"\n\/","inputSchema":{}})";
  struct ScanCase {
    const char* what;
    std::string text;
    bool scanned;
  };
  // The scan follows fewer levels than the document reader, so 30 levels are left to it though 60
  // are accepted; a byte-order mark and trailing text are left as well.
  const std::vector<ScanCase> cases = {
      {"plain and compact", plain, true},
      {"plain texts with the escapes of one byte", withTool(plainText), true},
      {"a \\u escape", full, false},
      {"the same without it",
       [&] {
         std::string t = full;
         t.replace(t.find("\\u00e9"), 6, "e");
         return t;
       }(),
       true},
      {"\\/ in a schema", withTool(R"({"name":"t","inputSchema":{"a":"\/"}})"), false},
      {"a fraction in a schema", withTool(R"({"name":"t","inputSchema":{"minimum":1.5}})"), false},
      {"an exponent in a schema", withTool(R"({"name":"t","inputSchema":{"minimum":1e2}})"), false},
      {"-0 in a schema", withTool(R"({"name":"t","inputSchema":{"minimum":-0}})"), false},
      {"a name twice in a schema", withTool(R"({"name":"t","inputSchema":{"a":1,"a":2}})"), false},
      {"a tool's name twice", withTool(R"({"name":"t","name":"u","inputSchema":{}})"), false},
      {"ill-formed UTF-8 in a description", withTool("{\"name\":\"t\",\"description\":\"\xC3(\",\"inputSchema\":{}}"),
       false},
      {"a control byte in a text", withTool("{\"name\":\"t\",\"title\":\"a\x01\",\"inputSchema\":{}}"), false},
      {"a schema nested past what the scan follows", withTool(R"({"name":"t","inputSchema":)" + nested(30) + "}"),
       false},
      {"a tool the document refuses", withTool(R"({"name":"","inputSchema":{}})"), false},
      {"text after the manifest", plain + "x", false},
      {"a byte-order mark", cat("\xEF\xBB\xBF", plain), false},
  };
  for (const ScanCase& c : cases) {
    const std::optional<MCPManifest> scanned = scanManifest(c.text);
    EXPECT_EQ(scanned.has_value(), c.scanned) << c.what;
    // Returning no value is not a rejection: a byte-order mark is left here though parseManifest
    // accepts it, so only scanned texts are compared.
    if (scanned) {
      EXPECT_EQ(scanned, parseManifestFromDocument(c.text)) << c.what;
    }
  }
}

}  // namespace
}  // namespace vemo
