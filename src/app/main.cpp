#include <cstdio>

#include "app/app.h"

int main(int argc, char** argv) {
  return orvo::app::process_main(argc, argv);
}
