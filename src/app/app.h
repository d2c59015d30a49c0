// Program start-up and exit.
#pragma once

namespace tessarin::app {

// Runs the program and returns its exit code.
int run(int argc, char** argv);

}  // namespace tessarin::app
