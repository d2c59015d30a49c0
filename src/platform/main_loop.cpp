#include "platform/main_loop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tessarin::platform {
namespace {

std::atomic<int> g_exit_code{-1};
// The thread that started GTK; GTK may be touched from it alone.
std::thread::id g_main_thread;

// Work handed to the main thread travels inside GLib: adding a source happens before its callbacks run,
// ordered by GLib's own locks, which are futexes that ThreadSanitizer cannot see. These two tell it
// about that ordering for the work we hand over, so that it still checks everything the work touches.
std::function<void()>* hand_over(std::function<void()> work) {
  auto* handed = new std::function<void()>(std::move(work));
#if defined(__SANITIZE_THREAD__)
  __tsan_release(handed);
#endif
  return handed;
}

std::function<void()>& take_over(gpointer data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#endif
  return *static_cast<std::function<void()>*>(data);
}

gboolean run_work(gpointer data) {
  take_over(data)();
  return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete &take_over(data); }

gboolean call_repeating(gpointer data) {
  take_over(data)();
  return G_SOURCE_CONTINUE;
}

gboolean call_on_fd(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  take_over(data)();
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool init_gui() {
  g_main_thread = std::this_thread::get_id();
  return gtk_init_check(nullptr, nullptr);
}

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> work) {
  // Always queued, never run in place: g_main_context_invoke would run the work on the calling thread
  // whenever nobody owns the main context (before the loop starts, or once it has ended), and GTK must
  // never be touched off the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, hand_over(std::move(work)), delete_work);
}

bool run_on_main(std::function<void()> work, std::chrono::milliseconds patience) {
  if (is_main_thread()) {
    work();
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool is_done = false;
  };
  auto done = std::make_shared<Done>();
  post_to_main([work = std::move(work), done] {
    work();
    std::lock_guard lock(done->mutex);
    done->is_done = true;
    done->changed.notify_all();
  });
  std::unique_lock lock(done->mutex);
  return done->changed.wait_for(lock, patience, [&] { return done->is_done; });
}

int run_main_loop() {
  if (g_exit_code.load() < 0) gtk_main();
  return g_exit_code.load();
}

void quit_main_loop(int code) {
  int none = -1;
  if (!g_exit_code.compare_exchange_strong(none, code)) return;
  post_to_main([] { if (gtk_main_level() > 0) gtk_main_quit(); });
}

void on_termination_signals(std::function<void()> on_signal) {
  auto* shared = hand_over(std::move(on_signal));  // lives as long as the process
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, call_repeating, shared);
}

void watch_readable(int fd, std::function<void()> on_readable) {
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, call_on_fd, hand_over(std::move(on_readable)), delete_work);
}

}  // namespace tessarin::platform
