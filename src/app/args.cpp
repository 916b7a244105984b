#include "app/args.h"

#include <fstream>
#include <iterator>

namespace orvo::app {
namespace {
std::vector<std::string> g_argv;
}

void remember_argv(int argc, char** argv) {
  g_argv.assign(argv, argv + argc);
}

std::vector<std::string> os_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> all;
  if (in) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string current;
    for (char c : bytes) {
      if (c == '\0') {
        all.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    if (!current.empty()) all.push_back(std::move(current));
  } else {
    all = g_argv;
  }
  if (!all.empty()) all.erase(all.begin());
  return all;
}

}  // namespace orvo::app
