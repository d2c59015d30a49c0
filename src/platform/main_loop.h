// The GTK main loop on the main thread, and the ways other threads reach it. Only the main thread
// touches GTK; everything else posts work to it here.
//
// Thread-safety: init_gui() and run_main_loop() on the main thread only; the rest from any thread.
#pragma once

#include <chrono>
#include <functional>

namespace tessarin::platform {

// Starts GTK without looking at the program's arguments (the program reads none). False when there is
// no display to open.
[[nodiscard]] bool init_gui();

// True on the thread that runs (or will run) the main loop.
[[nodiscard]] bool is_main_thread();

// Runs `work` on the main thread soon; returns at once.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits until it has run: at once when called on the main thread,
// otherwise for at most `patience`. False when it did not run in time (the loop is blocked or has ended);
// `work` may then still run later, so it must hold what it needs by value.
bool run_on_main(std::function<void()> work, std::chrono::milliseconds patience);

// Runs the main loop until quit_main_loop() and returns the exit code given there.
int run_main_loop();

// Ends run_main_loop() with `code`; the first request wins.
void quit_main_loop(int code);

// Calls `on_signal` on the main thread when SIGTERM, SIGINT or SIGHUP arrives.
void on_termination_signals(std::function<void()> on_signal);

// Calls `on_readable` on the main thread whenever `fd` has input.
void watch_readable(int fd, std::function<void()> on_readable);

}  // namespace tessarin::platform
