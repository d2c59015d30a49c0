// The model list built into the program.
#include <string>

#include "models/manifest.h"

namespace tessarin::models {
namespace {

// ---------------------------------------------------------------------------------------------------
// The base model pin. The address names one fixed revision of the repository that publishes the
// quantised file, so the bytes behind it never change; the digest is that published file's SHA-256.
// Change both together, from the file itself, and keep the size below in step.
constexpr std::string_view kBaseModelUrl =
    "https://huggingface.co/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/"
    "5ab33fa94d1d04e903623ae72c95d1696f09f9e8/Llama-3.2-3B-Instruct-Q4_K_M.gguf";
constexpr std::string_view kBaseModelSha256 = "6c1a2b41161032677be168d354123594c0e6e67d2b9227c84f296ad037c728ff";
// ---------------------------------------------------------------------------------------------------

std::string build_text() {
  std::string text = R"json({
  "schema": 1,
  "updated": "2026-10-14",
  "files": [
    {
      "id": "base",
      "name": "Llama 3.2 3B Instruct (Q4_K_M)",
      "file": "Llama-3.2-3B-Instruct-Q4_K_M.gguf",
      "url": ")json";
  text += kBaseModelUrl;
  text += R"json(",
      "sha256": ")json";
  text += kBaseModelSha256;
  text += R"json(",
      "size": 2019377696,
      "license": "Llama 3.2 Community License",
      "note": "Llama 3.2 3B Instruct quantised to GGUF Q4_K_M by bartowski, an ungated copy."
    },
    {
      "id": "adapter-1.1",
      "name": "Llama-Vexil 1.1 adapter",
      "file": "llama-vexil-1.1-lora.gguf",
      "url": null,
      "sha256": null,
      "size": null,
      "license": "Llama 3.2 Community License",
      "note": "Built into the app; an update would be listed here."
    },
    {
      "id": "adapter",
      "name": "Llama-Vexil 1.0 adapter",
      "file": "llama-vexil-1.0-lora.gguf",
      "url": null,
      "sha256": null,
      "size": null,
      "license": "Llama 3.2 Community License",
      "note": "Built into the app; an update would be listed here."
    }
  ]
})json";
  return text;
}

}  // namespace

std::string_view builtin_manifest() {
  static const std::string text = build_text();
  return text;
}

}  // namespace tessarin::models
