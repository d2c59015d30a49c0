/*
 * Runs a function on a pthread with a chosen stack size and name, and blocks until it returns. The
 * Start record passed to thread_main lives on the caller's stack, which works only because the
 * thread is joined before run_on_own_thread returns.
 */
#include "platform/own_thread.h"

#include <pthread.h>
#include <string>

namespace tessarin::platform {
namespace {

struct Start {
  const std::function<void()>* fn;
  std::string name;
};

void* thread_main(void* arg) {
  auto* start = static_cast<Start*>(arg);
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  (*start->fn)();
  return nullptr;
}

}  // namespace

Result<void> run_on_own_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn) {
  // Fifteen characters plus the terminating zero is the longest name pthread_setname_np accepts on
  // Linux.
  Start start{&fn, std::string(name).substr(0, 15)};
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error != 0) return fail_os(error);
  error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) error = ::pthread_create(&thread, &attributes, thread_main, &start);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return fail_os(error);
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace tessarin::platform
