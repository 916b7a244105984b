#pragma once
// Two-way maps between descriptor enumeration codes ("Ornt.Hrzn") and the
// readable names the codec's records hold ("horizontal").

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::psd {

class EnumMap {
 public:
  using Pair = std::pair<std::string_view, std::string_view>;  // name, code

  EnumMap(std::string prefix, std::string default_name, const std::vector<Pair>& pairs);

  // Stored enumeration text to a name; the failure is the message text.
  std::expected<std::string, std::string> decode(std::string_view value) const;
  // A name (or none for the default) to prefix "." code; the failure is the message text.
  std::expected<std::string, std::string> encode(std::optional<std::string_view> name) const;

  static std::map<std::string, std::string> invert(const std::map<std::string, std::string>& forward);

  const std::string& prefix() const { return prefix_; }
  const std::string& default_name() const { return default_name_; }

 private:
  std::string prefix_;
  std::string default_name_;
  std::map<std::string, std::string> forward_;  // name -> code
  std::map<std::string, std::string> reverse_;  // code -> name
};

// "linearBurn" -> "linear burn": capitals A-Z become a space and the lower-case
// letter; characters from U+00C0 upward are lower-cased.
std::string decamelize(std::string_view text);

}  // namespace orvo::psd
