// make-tiny-model: writes the tiny test model or its adapters (fakes/tiny_model.h).
//   make-tiny-model base FILE
//   make-tiny-model adapter 1.1|1.0 FILE
//   make-tiny-model adapters FOLDER   both adapters under the names the program looks for
// Exit status 0 when written, 1 when a file cannot be written, 2 for a bad command line.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fakes/tiny_model.h"

namespace {

using tessarin::testing::TinyAdapter;

int usage() {
  std::fputs("usage: make-tiny-model base FILE | adapter 1.1|1.0 FILE | adapters FOLDER\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "base") {
      tessarin::testing::write_tiny_base_model(args[1]);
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
