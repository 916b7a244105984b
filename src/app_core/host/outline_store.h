#pragma once
// The retouch outline store: small samples of what the user outlined (a crop
// of at most 128 x 128 RGBA pixels with a JSON annotation) kept in one private
// folder, "$XDG_DATA_HOME/Orvo Photo/retouch-outlines-v1" (created 0700).
// Bounded to 512 files of at most 256 KiB and 64 MiB in all; every sample is
// written through a ".part" file, published by a hard link that never
// replaces, and read back. A generation number keeps a sample prepared before
// the store was emptied out of the new store.
//
// The folder is reached component by component with openat and O_NOFOLLOW, so
// a symbolic link anywhere on its path is refused, and every file operation is
// made relative to the folder's open descriptor.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app_core/host/host_types.h"
#include "platform/file_ops.h"

namespace orvo::app_core {

inline constexpr std::size_t kOutlineMaxFiles = 512;
inline constexpr std::uint64_t kOutlineMaxFileBytes = 262'144;
inline constexpr std::uint64_t kOutlineMaxTotalBytes = 67'108'864;
inline constexpr std::size_t kOutlineMaxAnnotationBytes = 131'072;

std::uint64_t outline_generation();
std::expected<void, std::string> store_outline_sample(std::uint64_t expected_generation, const OutlineSample& sample);
std::expected<void, std::string> delete_saved_outlines();

std::expected<std::filesystem::path, std::string> outline_store_folder();

// The sample file's bytes: "ORVO-OUTLINE-1\0", the header length (u32 LE),
// the compact sorted-key JSON header, the pixels. Fails with "Invalid outline
// sample", "Invalid outline annotation" or "Outline sample is too large".
std::expected<std::string, std::string> encode_outline_sample(const OutlineSample& sample);

// Open descriptors of the folder's ancestors and the folder itself, from the
// root down. `complete` is false when the folder (or an ancestor) does not
// exist and `create` was not asked.
struct OutlineFolderChain {
  std::vector<platform::UniqueFd> folders;
  bool complete = false;
  int folder_fd() const { return folders.empty() ? -1 : folders.back().get(); }
};
std::expected<OutlineFolderChain, std::string> open_outline_folder_chain(const std::filesystem::path& folder,
                                                                         bool create);
// (name, size) of every entry; refuses unknown names, links and overflows.
std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::string> list_outline_folder(int folder_fd);

// Test seam: runs after a sample got its final name and before it is read
// back. Only tests set it.
void set_outline_before_readback_hook_for_tests(std::function<void(const std::filesystem::path& final_file)> hook);

}  // namespace orvo::app_core
