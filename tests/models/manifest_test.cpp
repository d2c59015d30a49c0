/*
 * Checks parse_manifest through three tables of input text and expected outcome: general reading
 * rules, rules for entry file names, and rules for downloadable entries and the base model. Every
 * row runs through one parameterized test, so a new case is a new row whose error is empty when
 * the text must be accepted. Separate tests pin the shipped built-in list, including that its text
 * is already in its own two-space formatted form, and check how find_entry matches ids.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cctype>
#include <string>

#include "models/manifest.h"

namespace tessarin::models {
namespace {

// Sixty-four hex characters, the shape the downloads table requires for sha256.
const std::string kDigest(64, 'a');
// A base entry with a url, a digest and a non-zero size, which meets the downloadable-base check.
const std::string kBase = R"({"id":"base","name":"Base","file":"base.gguf","url":"https://h/base.gguf","sha256":")" +
                          kDigest + R"(","size":10})";

// A list with the downloadable base entry first and `more` after it.
std::string list_with(const std::string& more) {
  // kBase must come first, because the base check looks only at the first entry whose id is
  // "base".
  return R"({"schema":1,"files":[)" + kBase + (more.empty() ? "" : "," + more) + "]}";
}

// An "adapter" entry with the given file name and extra members.
std::string adapter(const std::string& file_json, const std::string& extra = "") {
  // file_json is raw JSON, usually a quoted string, so rows can pass names with escapes; extra is
  // spliced in verbatim and must start with a comma.
  return R"({"id":"adapter","name":"A","file":)" + file_json + extra + "}";
}

struct ParseCase {
  std::string name;
  std::string text;
  std::string error;  // empty: the list is accepted
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

// gtest names allow only letters, digits and underscores, so every other character becomes '_':
// "white space around" becomes "white_space_around".
std::string case_name(const ::testing::TestParamInfo<ParseCase>& info) {
  std::string out;
  for (const char c : info.param.name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

class ParseManifestTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseManifestTest, AcceptsOrRefusesWithItsMessage) {
  const ParseCase& c = GetParam();
  const auto parsed = parse_manifest(c.text);
  // An accepted case prints the parse message if it fails, and ASSERT_FALSE stops before error()
  // is read on a success.
  if (c.error.empty()) {
    EXPECT_TRUE(parsed) << parsed.error().message;
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.error);
  }
}

const std::string kInvalid = "manifest is not valid JSON";
const std::string kNoBase = "manifest has no downloadable base model";

// Duplicate keys at either level are refused as invalid JSON. Numbers must be non-negative
// integers of the right size: schema 1.0, -1 and 4294967297 (2^32 + 1) fail as invalid, while 0
// and 2 parse and then fail as unsupported, so the schema is checked before the base. Null is
// accepted for url, sha256 and size but refused for updated and license.
INSTANTIATE_TEST_SUITE_P(
    Reading, ParseManifestTest,
    ::testing::Values(
        ParseCase{"minimal", list_with(""), ""},
        ParseCase{"white space around", " \t\r\n" + list_with("") + " \t\r\n", ""},
        ParseCase{"unknown keys anywhere", R"({"x":[1],"schema":1,"files":[{"more":{},"id":"base","name":"B",)"
                                           R"("file":"b.gguf","url":"https://h","sha256":")" + kDigest +
                                           R"(","size":1}]})", ""},
        ParseCase{"nulls for url, sha256 and size", list_with(adapter(R"("a.gguf")", R"(,"url":null,"sha256":null,"size":null)")), ""},
        ParseCase{"not JSON", "manifest", kInvalid},
        ParseCase{"byte-order mark", "\xEF\xBB\xBF" + list_with(""), kInvalid},
        ParseCase{"text after the value", list_with("") + " x", kInvalid},
        ParseCase{"repeated top key", R"({"schema":1,"schema":1,"files":[)" + kBase + "]}", kInvalid},
        ParseCase{"repeated entry key", list_with(adapter(R"("a.gguf","file":"b.gguf")")), kInvalid},
        ParseCase{"an array, not an object", "[1," + list_with("") + "]", kInvalid},
        ParseCase{"files missing", R"({"schema":1})", kInvalid},
        ParseCase{"schema missing", R"({"files":[]})", kInvalid},
        ParseCase{"schema as text", R"({"schema":"1","files":[)" + kBase + "]}", kInvalid},
        ParseCase{"schema with a fraction", R"({"schema":1.0,"files":[)" + kBase + "]}", kInvalid},
        ParseCase{"schema negative", R"({"schema":-1,"files":[)" + kBase + "]}", kInvalid},
        ParseCase{"schema past 32 bits", R"({"schema":4294967297,"files":[)" + kBase + "]}", kInvalid},
        ParseCase{"updated null", R"({"schema":1,"updated":null,"files":[)" + kBase + "]}", kInvalid},
        ParseCase{"entry name missing", list_with(R"({"id":"adapter","file":"a.gguf"})"), kInvalid},
        ParseCase{"license null", list_with(adapter(R"("a.gguf")", R"(,"license":null)")), kInvalid},
        ParseCase{"note a number", list_with(adapter(R"("a.gguf")", R"(,"note":1)")), kInvalid},
        ParseCase{"size negative", list_with(adapter(R"("a.gguf")", R"(,"size":-1)")), kInvalid},
        ParseCase{"size with a fraction", list_with(adapter(R"("a.gguf")", R"(,"size":1.5)")), kInvalid},
        ParseCase{"size with an exponent", list_with(adapter(R"("a.gguf")", R"(,"size":1e3)")), kInvalid},
        ParseCase{"size as text", list_with(adapter(R"("a.gguf")", R"(,"size":"1")")), kInvalid},
        ParseCase{"schema 2", R"({"schema":2,"files":[)" + kBase + "]}", "unsupported manifest schema 2"},
        ParseCase{"schema 0", R"({"schema":0,"files":[]})", "unsupported manifest schema 0"}),
    case_name);

std::string name_refused(const std::string& quoted) { return "manifest file name " + quoted + " is not allowed"; }

INSTANTIATE_TEST_SUITE_P(
    FileNames, ParseManifestTest,
    ::testing::Values(
        ParseCase{"upper-case extension", list_with(adapter(R"("model.GGUF")")), ""},
        ParseCase{"non-ASCII letters", list_with(adapter(R"("mödel.gguf")")), ""},
        ParseCase{"folder", list_with(adapter(R"("sub/model.gguf")")), name_refused(R"("sub/model.gguf")")},
        ParseCase{"drive", list_with(adapter(R"("C:model.gguf")")), name_refused(R"("C:model.gguf")")},
        ParseCase{"backslash", list_with(adapter(R"("a\\b.gguf")")), name_refused(R"("a\\b.gguf")")},
        ParseCase{"leading full stop", list_with(adapter(R"(".model.gguf")")), name_refused(R"(".model.gguf")")},
        ParseCase{"other extension", list_with(adapter(R"("model.bin")")), name_refused(R"("model.bin")")},
        ParseCase{"blank after the extension", list_with(adapter(R"("model.gguf ")")), name_refused(R"("model.gguf ")")},
        ParseCase{"empty", list_with(adapter(R"("")")), name_refused(R"("")")},
        ParseCase{"only the extension is no leading-dot exception", list_with(adapter(R"(".gguf")")), name_refused(R"(".gguf")")},
        ParseCase{"quote is escaped in the message", list_with(adapter(R"("a\"/.gguf")")), name_refused(R"("a\"/.gguf")")},
        // A NUL would end the name early on this platform: the file and its companions would be one file.
        ParseCase{"NUL", list_with(adapter(R"("x\u0000.gguf")")), name_refused(R"("x\0.gguf")")},
        ParseCase{"tab", list_with(adapter(R"("a\tb.gguf")")), name_refused(R"("a\tb.gguf")")},
        ParseCase{"line feed", list_with(adapter(R"("a\nb.gguf")")), name_refused(R"("a\nb.gguf")")},
        ParseCase{"escape", list_with(adapter(R"("a\u001bb.gguf")")), name_refused(R"("a\u{1b}b.gguf")")},
        ParseCase{"delete", list_with(adapter(R"("a\u007fb.gguf")")), name_refused(R"("a\u{7f}b.gguf")")},
        ParseCase{"C1 control", list_with(adapter(R"("a\u0085b.gguf")")), name_refused(R"("a\u{85}b.gguf")")},
        ParseCase{"the name is checked before the url", list_with(adapter(R"("m.bin")", R"(,"url":"http://h")")),
                  name_refused(R"("m.bin")")},
        ParseCase{"the base entry's name is checked too",
                  R"({"schema":1,"files":[{"id":"base","name":"B","file":"b/b.gguf"}]})", name_refused(R"("b/b.gguf")")}),
    case_name);

// A valid https url, so rows that use it are held to the digest and size rules.
const std::string kWithUrl = R"(,"url":"https://h/a.gguf")";

// Digest and size are checked only on entries with a url, so without one a bad digest or a size of
// 0 passes. With a url, the scheme must be lower-case https, the digest exactly 64 hex characters
// in either case, and the size present and non-zero. Entries are checked in order and the first
// failure is reported. The first entry whose id is exactly "base" must be downloadable; a later
// one need not be.
INSTANTIATE_TEST_SUITE_P(
    Downloads, ParseManifestTest,
    ::testing::Values(
        ParseCase{"http", list_with(adapter(R"("a.gguf")", R"(,"url":"http://h/a","sha256":")" + kDigest + R"(","size":1)")),
                  "manifest url for adapter must be https"},
        ParseCase{"scheme in capitals", list_with(adapter(R"("a.gguf")", R"(,"url":"HTTPS://h/a","sha256":")" + kDigest + R"(","size":1)")),
                  "manifest url for adapter must be https"},
        ParseCase{"digest missing", list_with(adapter(R"("a.gguf")", kWithUrl + R"(,"size":1)")),
                  "manifest sha256 for adapter is missing or malformed"},
        ParseCase{"digest of 63", list_with(adapter(R"("a.gguf")", kWithUrl + R"(,"sha256":")" + std::string(63, 'a') + R"(","size":1)")),
                  "manifest sha256 for adapter is missing or malformed"},
        ParseCase{"digest of 65", list_with(adapter(R"("a.gguf")", kWithUrl + R"(,"sha256":")" + std::string(65, 'a') + R"(","size":1)")),
                  "manifest sha256 for adapter is missing or malformed"},
        ParseCase{"digest not hex", list_with(adapter(R"("a.gguf")", kWithUrl + R"(,"sha256":")" + std::string(63, 'a') + R"(g","size":1)")),
                  "manifest sha256 for adapter is missing or malformed"},
        ParseCase{"digest in capitals", list_with(adapter(R"("a.gguf")", kWithUrl + R"(,"sha256":")" + std::string(64, 'F') + R"(","size":1)")), ""},
        ParseCase{"a bad digest without url passes", list_with(adapter(R"("a.gguf")", R"(,"sha256":"abc")")), ""},
        ParseCase{"size missing", list_with(adapter(R"("a.gguf")", kWithUrl + R"(,"sha256":")" + kDigest + "\"")),
                  "manifest size for adapter is missing"},
        ParseCase{"size 0", list_with(adapter(R"("a.gguf")", kWithUrl + R"(,"sha256":")" + kDigest + R"(","size":0)")),
                  "manifest size for adapter is missing"},
        ParseCase{"size 0 without url passes", list_with(adapter(R"("a.gguf")", R"(,"size":0)")), ""},
        ParseCase{"entries are checked in order",
                  list_with(adapter(R"("a.gguf")", R"(,"url":"http://h")") + "," + adapter(R"("b.bin")")),
                  "manifest url for adapter must be https"},
        ParseCase{"no entries", R"({"schema":1,"files":[]})", kNoBase},
        ParseCase{"base not downloadable", R"({"schema":1,"files":[{"id":"base","name":"B","file":"b.gguf"}]})", kNoBase},
        ParseCase{"only the first base counts",
                  R"({"schema":1,"files":[{"id":"base","name":"B","file":"b.gguf"},)" + kBase + "]}", kNoBase},
        ParseCase{"a second base is not checked as the base", list_with(R"({"id":"base","name":"B2","file":"b2.gguf"})"), ""},
        ParseCase{"id compared exactly", R"({"schema":1,"files":[{"id":"Base","name":"B","file":"b.gguf","url":"https://h","sha256":")" +
                                             kDigest + R"(","size":1}]})", kNoBase}),
    case_name);

// Pins the shipped list: schema 1 and three files, with the base first, having a url and a size,
// followed by two adapters that have no download fields and the same note.
TEST(BuiltinManifestTest, IsTheListTheProgramShipsWith) {
  const auto parsed = parse_manifest(builtin_manifest());
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->schema, 1u);
  EXPECT_EQ(parsed->updated, "2026-10-14");
  ASSERT_EQ(parsed->files.size(), 3u);

  const FileEntry& base = parsed->files[0];
  EXPECT_EQ(base.id, "base");
  EXPECT_EQ(base.name, "Llama 3.2 3B Instruct (Q4_K_M)");
  EXPECT_EQ(base.file, "Llama-3.2-3B-Instruct-Q4_K_M.gguf");
  ASSERT_TRUE(base.url);
  // The url must end in a slash and the entry's own file name.
  EXPECT_TRUE(base.url->ends_with("/" + base.file));
  EXPECT_EQ(base.size, 2019377696u);
  EXPECT_EQ(base.license, "Llama 3.2 Community License");

  const std::pair<std::string, std::string> adapters[] = {{"adapter-1.1", "llama-vexil-1.1-lora.gguf"},
                                                          {"adapter", "llama-vexil-1.0-lora.gguf"}};
  // The adapters sit at indices 1 and 2, in the order of the pairs above.
  for (size_t i = 0; i < 2; ++i) {
    const FileEntry& entry = parsed->files[i + 1];
    EXPECT_EQ(entry.id, adapters[i].first);
    EXPECT_EQ(entry.file, adapters[i].second);
    EXPECT_FALSE(entry.url || entry.sha256 || entry.size);
    EXPECT_EQ(entry.note, "Built into the app; an update would be listed here.");
  }
  // Two-space indentation with the keys in field order: the text is its own formatted form.
  EXPECT_EQ(nlohmann::ordered_json::parse(builtin_manifest()).dump(2), builtin_manifest());
}

// The list holds two entries with id "base"; find_entry returns the first, named "Base" from
// kBase, and compares ids exactly, so a change of case or a trailing space gives nullptr.
TEST(FindEntryTest, GivesTheFirstExactMatch) {
  const auto parsed = parse_manifest(list_with(R"({"id":"base","name":"second","file":"b2.gguf"},)" + adapter(R"("a.gguf")")));
  ASSERT_TRUE(parsed);
  ASSERT_NE(find_entry(parsed->files, "base"), nullptr);
  EXPECT_EQ(find_entry(parsed->files, "base")->name, "Base");
  EXPECT_EQ(find_entry(parsed->files, "adapter")->file, "a.gguf");
  EXPECT_EQ(find_entry(parsed->files, "Adapter"), nullptr);
  EXPECT_EQ(find_entry(parsed->files, "adapter "), nullptr);
}

}  // namespace
}  // namespace tessarin::models
