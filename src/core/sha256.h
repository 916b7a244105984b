#pragma once
// SHA-256 digests (libcrypto) and their lowercase hexadecimal text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvo::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental digest: feed pieces with update(), then finish() once. A failure
// of the crypto library to set up its context (out of memory) is reported as
// std::bad_alloc.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> bytes);
  Sha256& update(std::span<const std::byte> bytes);
  Sha256& update(std::string_view bytes);

  // The digest of everything fed so far. The object starts over afterwards.
  Sha256Digest finish();

 private:
  void* ctx_;  // EVP_MD_CTX
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// Two lowercase hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The 64-character lowercase hexadecimal digest.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace orvo::core
