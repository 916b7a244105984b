#include "feat/shell/shell_feature.h"

namespace orvo::feat::shell {

void ShellFeature::start(ui::Context&, ui::Shared&) { started_ = true; }

void ShellFeature::update(ui::Context&, ui::Shared&) {}
}  // namespace orvo::feat::shell
