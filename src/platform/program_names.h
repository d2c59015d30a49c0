// File names of the outside programs we start, as this platform spells them.
#pragma once

namespace tessarin::platform {

// The llama.cpp HTTP server, one build per folder llama/<variant>/ of the resource folder.
inline constexpr const char* kLlamaServerProgram = "llama-server";

}  // namespace tessarin::platform
