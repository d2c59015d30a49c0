// Test helper: starts the program named on its command line as a child through the platform layer,
// writes the child's pid and a line break to standard output and then waits until it is killed.
// Tests kill this helper with SIGKILL to show that its child dies with it.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/child_process.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: child-starter PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  tessarin::platform::ChildSpec spec;
  spec.program = argv[1];
  spec.arguments.assign(argv + 2, argv + argc);
  auto child = tessarin::platform::ChildProcess::start(spec);
  if (!child) {
    std::fprintf(stderr, "child-starter: %s\n", child.error().message.c_str());
    return 1;
  }
  std::printf("%d\n", child->pid());
  std::fflush(stdout);
  for (;;) ::pause();
}
