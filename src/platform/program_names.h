// File names of the outside programs we start, as this platform spells them.
#pragma once

namespace tessarin::platform {

// The llama.cpp HTTP server, one build per folder llama/<variant>/ of the resource folder.
inline constexpr const char* kLlamaServerProgram = "llama-server";

// Node.js, which runs the benchmark script: looked up in the folders of PATH, split at this separator,
// else taken from where the distribution installs it.
inline constexpr const char* kNodeProgram = "node";
inline constexpr char kSearchPathSeparator = ':';
inline constexpr const char* kNodeFallback = "/usr/bin/node";

}  // namespace tessarin::platform
