// The program's entry and its end. run() prepares the process, builds the application context on a
// thread of its own, starts GTK and the window shell, and hands the main thread to the main loop; when
// the loop ends (Quit in the tray, or SIGTERM, SIGINT or SIGHUP) it stops the model server and ends the
// process with the loop's exit code. Fatal start-up errors end it with exit code 101; a second launch
// hands over to the running instance and ends with 0.
//
// Main thread only.
#pragma once

namespace tessarin::app {

// Never returns. The program reads no argument: a start by the OS ("--autostart") behaves like any other.
[[noreturn]] int run(int argc, char** argv);

}  // namespace tessarin::app
