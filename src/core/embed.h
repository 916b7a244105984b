#pragma once
// Access to files compiled into the program with orvo_embed() in CMake.

#include <string_view>

#define ORVO_DECLARE_EMBEDDED(sym)              \
  extern "C" const unsigned char sym[];         \
  extern "C" const unsigned long sym##_size

#define ORVO_EMBEDDED(sym) \
  std::string_view(reinterpret_cast<const char*>(sym), static_cast<std::size_t>(sym##_size))
