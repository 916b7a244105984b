#include "core/base64.h"

#include <sodium.h>

namespace orvo::core {

std::string_view describe(Base64Error) noexcept { return "invalid base64"; }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the encoded length counts the closing NUL
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(),
                                   /*ignore=*/nullptr, &written, &end, sodium_base64_VARIANT_ORIGINAL);
  // Every character must be consumed; libsodium stops early on a stray one.
  if (rc != 0 || end != text.data() + text.size()) return std::unexpected(Base64Error::Invalid);
  out.resize(written);
  return out;
}

}  // namespace orvo::core
