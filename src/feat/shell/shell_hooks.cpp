// The shell's hooks into work that other parts of the shell own: the search
// scopes, soft proofing, the document status poll, the plug-in host, the
// diagnostics and the document orientation and sample-depth commands. They
// are called from the shell's frame where that work belongs and do nothing
// until it is built.

#include "feat/shell/shell_feature.h"

namespace orvo::feat::shell {

void ShellFeature::publish_search_scopes(ui::Shared&) {}
void ShellFeature::soft_proof_frame(ui::Context&, ui::Shared&) {}
void ShellFeature::document_status_poll(ui::Context&, ui::Shared&) {}
void ShellFeature::request_plugin_reload() {}
void ShellFeature::poll_plugin_host(ui::Context&, ui::Shared&) {}
void ShellFeature::discard_plugin_work() {}
void ShellFeature::poll_diagnostics(ui::Shared&) {}
void ShellFeature::start_diagnostics(ui::Shared&) {}
void ShellFeature::orient_document(std::string_view, ui::Shared&) {}
void ShellFeature::change_sample_depth(std::uint8_t, ui::Shared&) {}

}  // namespace orvo::feat::shell
