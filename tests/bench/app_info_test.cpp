// What the runner is told about the app: built from a state snapshot and the model server build's tag.
#include "bench/app_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace tessarin::bench {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;

json snapshot() {
  return json::parse(R"({
    "version": "0.3.1", "adapter_file": "/opt/tessarin/adapters/llama-vexil-1.1-lora.gguf",
    "adapter_source": "built-in", "model": "Vexil 1.1", "bridge_port": 47133,
    "active_model": {"id": "vexil-1.1", "name": "Vexil 1.1", "formal": "Llama-Vexil 1.1", "version": "1.1",
                     "adapter_sha256": "ab12", "grammar": "strict plan schema", "source": "built-in"},
    "settings": {"ctx_size": 4096, "gpu_layers": "", "json_grammar": true, "runtime": "auto", "threads": 0,
                 "model": "vexil-1.1"},
    "files": [{"id": "base", "file": "base.gguf", "size": 2019377696, "verified": true, "name": "Base"},
              {"id": "adapter-1.0", "file": "a.gguf", "size": 5, "verified": false}],
    "runtime": {"state": "ready", "variant": "cpu", "port": 40001, "lora": true}
  })");
}

// Keys come out in alphabetical order because nlohmann::json objects are sorted by default. The
// adapter path is cut to its file name, and only the verified file is listed, with just file, id
// and size. The tag argument ends up under llamaCpp.
TEST(BenchAppInfo, IsOneCompactObjectInKeyOrder) {
  EXPECT_EQ(bench_app_info(snapshot(), "b6000-abc").dump(),
            R"({"adapter":"llama-vexil-1.1-lora.gguf","adapterSha256":"ab12","adapterSource":"built-in",)"
            R"("ctxSize":4096,"decoding":"greedy (temperature 0), n_predict 512, cache_prompt, strict plan schema",)"
            R"("files":[{"file":"base.gguf","id":"base","size":2019377696}],"formalModel":"Llama-Vexil 1.1",)"
            R"("gpuLayers":"","jsonGrammar":true,"llamaCpp":"b6000-abc","model":"Vexil 1.1","modelId":"vexil-1.1",)"
            R"("modelVersion":"1.1","runtime":{"lora":true,"port":40001,"state":"ready","variant":"cpu"},)"
            R"("runtimeChoice":"auto","threads":0,"version":"0.3.1"})");
}

TEST(BenchAppInfo, MissingPartsBecomeNull) {
  // Every part has the wrong type: settings is an array, active_model a string and files an
  // object. The call must still not throw, and no tag is given either.
  const json info = bench_app_info(json::parse(R"({"settings": [], "active_model": "x", "files": {}})"), std::nullopt);
  for (const char* key : {"adapter", "adapterSha256", "adapterSource", "ctxSize", "formalModel", "gpuLayers",
                          "jsonGrammar", "llamaCpp", "model", "modelId", "modelVersion", "runtime", "runtimeChoice",
                          "threads", "version"}) {
    // at() throws on an absent key, so each listed key must be present with a null value rather
    // than left out.
    EXPECT_TRUE(info.at(key).is_null()) << key;
  }
  // Files is the one list field: when it is not an array, the result is an empty array rather than
  // null.
  EXPECT_EQ(info["files"], json::array());
  // With no json_grammar setting and no grammar string, decoding ends in the default "plan
  // schema".
  EXPECT_EQ(info["decoding"], "greedy (temperature 0), n_predict 512, cache_prompt, plan schema");
}

TEST(BenchAppInfo, DecodingFollowsTheGrammarSetting) {
  struct Case {
    json json_grammar;
    json grammar;
    std::string ends_with;
  };
  // Only a boolean false json_grammar gives "no grammar"; the string "false" and null do not. The
  // grammar text is used when it is a string and otherwise becomes "plan schema", as the number 7
  // shows.
  const Case cases[] = {
      {false, "strict plan schema", "no grammar"},
      {true, "strict plan schema", "strict plan schema"},
      {true, nullptr, "plan schema"},
      {"false", "plan schema {message, actions}", "plan schema {message, actions}"},  // only false itself
      {nullptr, 7, "plan schema"},
  };
  for (const Case& c : cases) {
    json given = snapshot();
    given["settings"]["json_grammar"] = c.json_grammar;
    given["active_model"]["grammar"] = c.grammar;
    EXPECT_EQ(bench_app_info(given, std::nullopt)["decoding"],
              "greedy (temperature 0), n_predict 512, cache_prompt, " + c.ends_with)
        << c.json_grammar << " " << c.grammar;
  }
}

TEST(BenchAppInfo, KeepsOnlyVerifiedFilesAndTheAdapterFileName) {
  json given = snapshot();
  // Entry a is verified but lacks file and size, so it is kept with nulls. Entry b's verified is
  // the string "true" and c has no verified at all, so both are dropped. "d" and [1] are not
  // objects and are dropped too. Entry e keeps file, id and size and loses sha256.
  given["files"] = json::parse(R"([{"id": "a", "verified": true},
                                   {"id": "b", "file": "b.gguf", "size": 3, "verified": "true"},
                                   {"id": "c", "file": "c.gguf"}, "d", [1],
                                   {"id": "e", "file": "e.gguf", "size": 9, "verified": true, "sha256": "x"}])");
  EXPECT_EQ(bench_app_info(given, std::nullopt)["files"],
            json::parse(R"([{"file": null, "id": "a", "size": null}, {"file": "e.gguf", "id": "e", "size": 9}])"));

  struct Case {
    json adapter_file;
    json adapter;
  };
  // The adapter is the last path component. A trailing slash, a bare root, an empty string, a
  // number or null all give null.
  const Case cases[] = {{"/a/b/c.gguf", "c.gguf"}, {"c.gguf", "c.gguf"}, {"/a/b/", nullptr}, {"/", nullptr},
                        {"", nullptr},           {42, nullptr},         {nullptr, nullptr}};
  for (const Case& c : cases) {
    given["adapter_file"] = c.adapter_file;
    EXPECT_EQ(bench_app_info(given, std::nullopt)["adapter"], c.adapter) << c.adapter_file;
  }
}

TEST(ReadLlamaTag, TakesOnlyAStringTag) {
  TempDir dir;
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> tag;
  };
  const Case cases[] = {{R"({"tag": "b6000-abc", "variants": ["cpu"]})", "b6000-abc"},
                        {std::nullopt, std::nullopt},
                        {"not json", std::nullopt},
                        {"[]", std::nullopt},
                        {R"({"tag": 5})", std::nullopt},
                        {R"({"name": "b1"})", std::nullopt}};
  for (const Case& c : cases) {
    // Clears the previous row's file. remove returns false without throwing when the file is
    // absent, so the nullopt row really tests a missing file.
    std::filesystem::remove(dir / "runtime.json");
    if (c.file) write_file(dir / "runtime.json", *c.file);
    EXPECT_EQ(read_llama_tag(dir.path()), c.tag) << c.file.value_or("(no file)");
  }
}

}  // namespace
}  // namespace tessarin::bench
