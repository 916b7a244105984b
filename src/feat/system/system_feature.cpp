#include "feat/system/system_feature.h"

namespace orvo::feat::system {

SystemFeature::SystemFeature(SystemFeatureInit init)
    : init_(std::move(init)), version_(init_.version), release_version_(init_.version) {}

bool release_production_ready() { return false; }

void SystemFeature::start(ui::Context&, ui::Shared&) {}

void SystemFeature::update(ui::Context&, ui::Shared&) {}
}  // namespace orvo::feat::system
