/*
 * Exercises platform helpers on a POSIX system. run_on_own_thread starts a thread with a given
 * stack size and name and reports failure as an error value. The user data folder and program
 * folder lookups are driven through environment variables and the running binary. decode_image is
 * fed bytes that are no image. EnvironmentGuard saves one variable when built and restores or
 * removes it when destroyed, so a test may change that variable freely.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "platform/folders.h"
#include "platform/image.h"
#include "platform/own_thread.h"

namespace tessarin::platform {
namespace {

TEST(OwnThread, RunsWithTheRequestedStackAndName) {
  size_t stack = 0;
  char name[16] = {};
  // The name is longer than the 15 characters plus terminator that a Linux thread name holds, so
  // the check below expects only its first 15 characters.
  auto ran = run_on_own_thread(8 * 1024 * 1024, "tess-appcontext-and-more", [&] {
    pthread_attr_t attributes;
    ::pthread_getattr_np(::pthread_self(), &attributes);
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(ran.has_value());
  // The reported size may exceed the requested one, so only a lower bound is checked.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(std::string(name), "tess-appcontext");
}

TEST(OwnThread, AStackThatCannotBeHadIsAnErrorAndNothingRuns) {
  bool ran = false;
  auto started = run_on_own_thread(1, "tiny", [&] { ran = true; });  // below PTHREAD_STACK_MIN
  ASSERT_FALSE(started.has_value());
  // The message carries the error number as "(os error N)"; 22 is EINVAL on Linux, which
  // pthread_attr_setstacksize returns for a size below PTHREAD_STACK_MIN.
  EXPECT_NE(started.error().message.find("(os error 22)"), std::string::npos) << started.error().message;
  EXPECT_FALSE(ran);
}

class EnvironmentGuard {
 public:
  // Records the value only when the variable is set, so the destructor can tell an empty value
  // from an unset variable.
  explicit EnvironmentGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) old_ = value;
  }
  ~EnvironmentGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Folders, TheDataFolderFollowsXdgThenHome) {
  EnvironmentGuard data("XDG_DATA_HOME");
  EnvironmentGuard home("HOME");
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(user_data_dir("app.id"), Result<std::filesystem::path>("/x/data/app.id"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored, as the XDG rules say
  // A relative or missing XDG_DATA_HOME falls back to HOME followed by .local/share and the id.
  EXPECT_EQ(user_data_dir("app.id"), Result<std::filesystem::path>("/h/.local/share/app.id"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(user_data_dir("app.id"), Result<std::filesystem::path>("/h/.local/share/app.id"));
  ::unsetenv("HOME");
  // Without HOME and without an absolute XDG_DATA_HOME there is no folder to give, so the result
  // holds an error.
  EXPECT_FALSE(user_data_dir("app.id").has_value());
}

TEST(Folders, TheProgramFolderHoldsTheRunningProgram) {
  auto file = program_file();
  ASSERT_TRUE(file.has_value());
  // Ties the test to the binary being built as test_platform.
  EXPECT_EQ(file->filename(), "test_platform");
  EXPECT_EQ(program_dir(), Result<std::filesystem::path>(file->parent_path()));
}

TEST(DecodeImage, SomethingThatIsNoImageIsAnError) {
  // Seven bytes, the first four as at the start of a PNG file, are no image; an empty span must
  // fail as well.
  const unsigned char junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_image(junk).has_value());
  EXPECT_FALSE(decode_image({}).has_value());
}

}  // namespace
}  // namespace tessarin::platform
