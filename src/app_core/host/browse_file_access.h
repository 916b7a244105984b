#pragma once
// The browse module's file accesses (metadata sidecars, cache markers,
// exported lists, photo checks): each gives its result or one finished user
// text, with the technical detail in the log.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvo::app_core {

// The destination check of the browse module: the admitted path or its text.
using AdmitDestination = std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>;

// At most `max_bytes` of a regular file; never reads more than max + 1 bytes.
std::expected<std::string, std::string> read_file_with_user_error(const std::filesystem::path& path,
                                                                  std::uint64_t max_bytes);

// Writes through ".qpmeta-<pid>-<n>.tmp" in the destination's folder and
// renames it over the destination, which is admitted before and after the
// write. The temporary file never outlives the call.
std::expected<std::filesystem::path, std::string> write_file_with_user_error(const std::filesystem::path& destination,
                                                                             std::string_view bytes,
                                                                             const AdmitDestination& admit);

// psd, psb, jpg, jpeg, png, webp, bmp, gif, tif, tiff and the camera RAW
// extensions, ASCII case ignored.
bool is_browse_image_name(const std::filesystem::path& path);

std::string metadata_destination_error_text(const std::filesystem::path& path, const std::error_code& error);
std::string replace_metadata_error_text(const std::filesystem::path& path, const std::error_code& error);
std::string file_type_error_text(const std::filesystem::path& path, const std::error_code& error);

}  // namespace orvo::app_core
