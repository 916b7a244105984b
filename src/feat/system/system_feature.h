#pragma once
// The system feature module. Its own hooks come with the system feature's
// work; here it has its identity and empty frame hooks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/channel.h"

#include "ui/feature_module.h"

namespace orvo::feat::system {

// What the system feature's worker threads report (the update check and
// others); the messages belong to the updater.
struct SystemMessage {
  std::string kind;
  std::string text;
};

inline constexpr std::size_t kSystemChannelCapacity = 128;

// Whether the release record compiled into the program is marked
// production-ready. This build carries no release record: false.
bool release_production_ready();

struct SystemFeatureInit {
  std::string version;
  bool production_ready = false;
  std::chrono::steady_clock::time_point last_check;
  std::chrono::seconds recheck_interval{1800};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  core::Sender<SystemMessage> sender;
  core::Receiver<SystemMessage> receiver;
};

class SystemFeature final : public ui::FeatureModule {
 public:
  explicit SystemFeature(SystemFeatureInit init);

  std::string_view id() const override { return "system"; }
  void start(ui::Context& ctx, ui::Shared& shared) override;
  void update(ui::Context& ctx, ui::Shared& shared) override;
  const std::string& version() const { return version_; }
  const std::string& release_version() const { return release_version_; }
  bool production_ready() const { return init_.production_ready; }
  std::chrono::seconds recheck_interval() const { return init_.recheck_interval; }
  const std::optional<std::chrono::steady_clock::time_point>& deadline() const {
    return init_.deadline;
  }
  std::chrono::steady_clock::time_point last_check() const { return init_.last_check; }
  core::Sender<SystemMessage>& sender() { return init_.sender; }
  core::Receiver<SystemMessage>& receiver() { return init_.receiver; }

 private:
  SystemFeatureInit init_;
  std::string version_;
  std::string release_version_;
};

}  // namespace orvo::feat::system
