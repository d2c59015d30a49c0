// The base model's licence agreement (Llama 3.2 Community License), compiled in byte for byte from
// resources/llama-3.2-community-license.txt: UTF-8 with line-feed line ends.
#pragma once

#include <string_view>

namespace tessarin::app {

[[nodiscard]] std::string_view base_model_license_text();

}  // namespace tessarin::app
