#include <cstdio>

int main() {
  std::puts("Orvo Photo");
  return 0;
}
