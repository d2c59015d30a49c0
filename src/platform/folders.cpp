/*
 * Works out where the program keeps user data, from the environment, and where its own file lies,
 * from /proc/self/exe. program_dir builds on program_file and passes its error on unchanged.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tessarin::platform {
namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An unset or relative value counts as absent, so XDG_DATA_HOME=data falls back to
  // $HOME/.local/share.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

Result<std::filesystem::path> user_data_dir(std::string_view identifier) {
  auto base = absolute_env("XDG_DATA_HOME");
  if (base.empty()) {
    const auto home = absolute_env("HOME");
    if (home.empty()) return fail("no data folder: neither XDG_DATA_HOME nor HOME is an absolute path");
    base = home / ".local" / "share";
  }
  return base / identifier;
}

Result<std::filesystem::path> program_file() {
  std::error_code error;
  // Gives the target path the kernel reports for the running executable.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("no program folder: /proc/self/exe: " + os_error_text(error.value()));
  return path;
}

Result<std::filesystem::path> program_dir() {
  auto file = program_file();
  if (!file) return std::unexpected(file.error());
  return file->parent_path();
}

}  // namespace tessarin::platform
