#pragma once
// The shell's translation tables, registered once per process.

namespace orvo::feat::shell {

// Registers the rail's and the shell's tables (a refused table is logged).
void register_shell_texts();

}  // namespace orvo::feat::shell
