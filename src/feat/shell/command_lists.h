#pragma once
// The pinned and recent command lists of the command search: at most six
// command ids each, the recent list newest first and without repeats.

#include <string>
#include <string_view>
#include <vector>

namespace orvo::feat::shell {

inline constexpr std::size_t kCommandListLimit = 6;

// 1 to 120 characters of 0-9, A-Z, a-z, "-", ".", ":", "_", not beginning
// with "layer.", "photo.", "photos.", "recent." or "value.".
bool is_recordable_command_id(std::string_view id);
// Moves `id` (without a leading "value.") to the front of `recent`.
void record_recent_command(std::vector<std::string>& recent, std::string_view id);
// The recordable entries of a stored list, without repeats, at most six.
std::vector<std::string> clean_command_list(const std::vector<std::string>& stored);

}  // namespace orvo::feat::shell
