// make-tiny-model: writes the tiny test model or its adapters (fakes/tiny_model.h).
//   make-tiny-model base FILE [WIDTH FEED_FORWARD LAYERS]   a larger shape is for speed measurements
//   make-tiny-model adapter 1.1|1.0 FILE
//   make-tiny-model adapters FOLDER   both adapters under the names the program looks for
// Exit status 0 when written, 1 when a file cannot be written, 2 for a bad command line.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/tiny_model.h"

namespace {

using tessarin::testing::TinyAdapter;
using tessarin::testing::TinyShape;

int usage(const std::string& problem = {}) {
  if (!problem.empty()) std::fprintf(stderr, "make-tiny-model: %s\n", problem.c_str());
  std::fputs("usage: make-tiny-model base FILE [WIDTH FEED_FORWARD LAYERS] | adapter 1.1|1.0 FILE | adapters FOLDER\n"
             "  WIDTH: a multiple of 8 up to 512, of 128 beyond (default 64, 128, 2)\n",
             stderr);
  return 2;
}

// Only plain decimal digits: from_chars alone would take a leading minus or stop at a trailing letter.
template <typename Number>
bool parse(std::string_view text, Number& number) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if ((args.size() == 2 || args.size() == 5) && args[0] == "base") {
      TinyShape shape;
      if (args.size() == 5) {
        if (!parse(args[2], shape.width) || !parse(args[3], shape.feed_forward) || !parse(args[4], shape.layers)) {
          return usage("WIDTH, FEED_FORWARD and LAYERS must be whole numbers");
        }
        if (const std::string problem = tessarin::testing::tiny_shape_problem(shape); !problem.empty()) {
          return usage(problem);
        }
      }
      tessarin::testing::write_tiny_base_model(args[1], shape);
    } else if (args.size() == 3 && args[0] == "adapter" && (args[1] == "1.1" || args[1] == "1.0")) {
      tessarin::testing::write_tiny_adapter(args[2], args[1] == "1.1" ? TinyAdapter::kVexil11 : TinyAdapter::kVexil10);
    } else if (args.size() == 2 && args[0] == "adapters") {
      for (const TinyAdapter which : {TinyAdapter::kVexil11, TinyAdapter::kVexil10}) {
        const auto path = std::filesystem::path(args[1]) / tessarin::testing::tiny_adapter_file_name(which);
        tessarin::testing::write_tiny_adapter(path, which);
      }
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-tiny-model: %s\n", error.what());
    return 1;
  }
  return 0;
}
