#pragma once
// The process's command-line arguments as the operating system holds them:
// byte strings, not necessarily valid UTF-8.

#include <string>
#include <vector>

namespace orvo::app {

// The arguments after the program name, read from /proc/self/cmdline (main's
// argv is remembered as a fallback when that cannot be read).
std::vector<std::string> os_args();
void remember_argv(int argc, char** argv);

}  // namespace orvo::app
