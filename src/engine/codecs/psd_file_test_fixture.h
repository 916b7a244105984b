#pragma once
// Test-only fixture of the PSD file readers' tests: a host installed for the
// test and a scratch folder of this process for the files it writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_core/host/host.h"

namespace orvo::engine::codecs::testing {

class PsdFileFixture : public ::testing::Test {
 protected:
  // `prefix` names the scratch folder (the process id is appended).
  explicit PsdFileFixture(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    app_core::install_host(std::make_shared<app_core::Host>());
    dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    app_core::install_host(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace orvo::engine::codecs::testing
