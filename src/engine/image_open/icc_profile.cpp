#include "engine/image_open/icc_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>

#include "core/utf8.h"
#include "engine/export/working_icc.h"

namespace orvo::engine::image_open {

namespace {

constexpr std::size_t kMinProfile = 128;
constexpr std::size_t kMaxProfile = 4 * 1024 * 1024;
constexpr std::size_t kBlockPixels = 4096;

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
         b[at + 3];
}

std::unexpected<EngineError> invalid(const char* text) {
  return std::unexpected(EngineError::invalid_parameter(text));
}
std::unexpected<EngineError> unsupported(const char* text) {
  return std::unexpected(EngineError::unsupported_operation(text));
}

// The lcms context's error handler: remembers that something failed.
struct ContextErrors {
  std::atomic<bool> failed{false};
};

void on_lcms_error(cmsContext ctx, cmsUInt32Number, const char*) {
  if (auto* e = static_cast<ContextErrors*>(cmsGetContextUserData(ctx))) e->failed = true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 ||
         (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 12288;
}

std::u32string trim(std::u32string s) {
  while (!s.empty() && is_unicode_space(s.back())) s.pop_back();
  std::size_t a = 0;
  while (a < s.size() && is_unicode_space(s[a])) ++a;
  return s.substr(a);
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    const bool scalar = c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF);
    core::append_utf8(out, scalar ? c : U'\uFFFD');
  }
  return out;
}

std::u32string from_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    len = std::min(len, s.size() - i);
    char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The text of one translation of a multi-localised description.
std::u32string mlu_text(const cmsMLU* mlu, const char lang[3], const char country[3]) {
  const cmsUInt32Number bytes = cmsMLUgetWide(mlu, lang, country, nullptr, 0);
  if (bytes == 0) return {};
  std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, 0);
  cmsMLUgetWide(mlu, lang, country, buf.data(), static_cast<cmsUInt32Number>(buf.size() * sizeof(wchar_t)));
  std::u32string out;
  for (std::size_t i = 0; i < buf.size() && buf[i] != 0; ++i) out.push_back(static_cast<char32_t>(buf[i]));
  return out;
}

std::string description_of(cmsHPROFILE profile) {
  if (!cmsIsTag(profile, cmsSigProfileDescriptionTag)) return {};
  const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(profile, cmsSigProfileDescriptionTag));
  if (!mlu) return {};
  const cmsUInt32Number n = cmsMLUtranslationsCount(mlu);
  std::optional<std::u32string> first;
  for (cmsUInt32Number i = 0; i < n; ++i) {
    char lang[3] = {}, country[3] = {};
    if (!cmsMLUtranslationsCodes(mlu, i, lang, country)) continue;
    std::u32string text = trim(mlu_text(mlu, lang, country));
    if (text.empty()) continue;
    const bool en = (lang[0] == 'e' || lang[0] == 'E') && (lang[1] == 'n' || lang[1] == 'N');
    if (en) return to_utf8(text);
    if (!first) first = std::move(text);
  }
  return first ? to_utf8(*first) : std::string();
}

std::string signature_text(std::uint32_t sig) {
  std::string s{char(sig >> 24), char(sig >> 16), char(sig >> 8), char(sig)};
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The seven colorimetric tags as (signature, data), sorted; absent for a
// lookup-table profile or a table that does not fit.
std::optional<std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>> colorimetric_tag_set(
    std::span<const std::uint8_t> b) {
  if (b.size() < 132) return std::nullopt;
  const std::uint64_t count = be32(b, 128);
  if (132 + 12 * count > b.size()) return std::nullopt;
  static constexpr std::uint32_t kKept[] = {0x7258595A, 0x6758595A, 0x6258595A, 0x72545243,
                                            0x67545243, 0x62545243, 0x77747074};
  static constexpr std::uint32_t kLut[] = {0x41324230, 0x41324231, 0x41324232,
                                           0x42324130, 0x42324131, 0x42324132};
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> set;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t e = 132 + 12 * i;
    const std::uint32_t sig = be32(b, e);
    if (std::find(std::begin(kLut), std::end(kLut), sig) != std::end(kLut)) return std::nullopt;
    if (std::find(std::begin(kKept), std::end(kKept), sig) == std::end(kKept)) continue;
    const std::uint64_t off = be32(b, e + 4), size = be32(b, e + 8);
    if (off + size > b.size()) return std::nullopt;
    set.emplace_back(sig, std::vector<std::uint8_t>(b.begin() + off, b.begin() + off + size));
  }
  if (set.size() != 7) return std::nullopt;
  std::stable_sort(set.begin(), set.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return set;
}

}  // namespace

struct ParsedProfile::State {
  ContextErrors errors;
  cmsContext context = nullptr;
  cmsHPROFILE profile = nullptr;
  ~State() {
    if (profile) cmsCloseProfile(profile);
    if (context) cmsDeleteContext(context);
  }
};

ParsedProfile::ParsedProfile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParsedProfile::ParsedProfile(ParsedProfile&&) noexcept = default;
ParsedProfile& ParsedProfile::operator=(ParsedProfile&&) noexcept = default;
ParsedProfile::~ParsedProfile() = default;

std::uint32_t ParsedProfile::colour_space() const {
  return static_cast<std::uint32_t>(cmsGetColorSpace(state_->profile));
}
bool ParsedProfile::is_rgb() const { return colour_space() == cmsSigRgbData; }
bool ParsedProfile::is_gray() const { return colour_space() == cmsSigGrayData; }

std::expected<ParsedProfile, EngineError> parse_icc_profile(std::span<const std::uint8_t> b) {
  if (b.size() < kMinProfile) return invalid("ICC profile is empty or too short");
  if (b.size() > kMaxProfile) return invalid("ICC profile exceeds size limit");
  const std::uint64_t size = be32(b, 0);
  if (size < 132 || size > b.size()) return invalid("Invalid ICC profile");
  const std::uint64_t count = be32(b, 128);
  const std::uint64_t table_end = 132 + 12 * count;
  if (table_end > size) return invalid("Invalid ICC profile");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t e = 132 + 12 * i;
    const std::uint64_t off = be32(b, e + 4), len = be32(b, e + 8);
    if (len == 0 || off < table_end || off + len > size) return invalid("Invalid ICC profile");
  }
  auto state = std::make_unique<ParsedProfile::State>();
  state->context = cmsCreateContext(nullptr, &state->errors);
  if (!state->context) return invalid("Invalid ICC profile");
  cmsSetLogErrorHandlerTHR(state->context, on_lcms_error);
  state->profile = cmsOpenProfileFromMemTHR(state->context, b.data(), static_cast<cmsUInt32Number>(size));
  if (!state->profile) return invalid("Invalid ICC profile");
  return ParsedProfile(std::move(state));
}

std::expected<void, EngineError> convert_pixels_to_srgb(ParsedProfile& parsed, std::span<std::uint8_t> pixels,
                                                        SampleDepth depth) {
  if (depth == SampleDepth::Float32) {
    return unsupported(
        "Color profile conversion works on 8- and 16-bit photos. Convert this photo to 16-bit to change its color "
        "profile.");
  }
  ParsedProfile::State& s = *parsed.state_;
  const bool gray = parsed.is_gray();
  const bool wide = depth == SampleDepth::Sixteen;
  const cmsUInt32Number in_format =
      gray ? (wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8) : (wide ? TYPE_RGBA_16 : TYPE_RGBA_8);
  const cmsUInt32Number out_format = wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(s.context);
  cmsHTRANSFORM t = srgb ? cmsCreateTransformTHR(s.context, s.profile, in_format, srgb, out_format,
                                                 INTENT_PERCEPTUAL, 0)
                         : nullptr;
  if (srgb) cmsCloseProfile(srgb);
  if (!t) return unsupported("ICC profile cannot be converted to sRGB");
  struct Closer {
    cmsHTRANSFORM t;
    ~Closer() { cmsDeleteTransform(t); }
  } closer{t};

  const std::size_t bytes_per_sample = wide ? 2 : 1;
  const std::size_t pixel_bytes = 4 * bytes_per_sample;
  const std::size_t count = pixels.size() / pixel_bytes;
  std::vector<std::uint8_t> in(kBlockPixels * pixel_bytes), out(kBlockPixels * pixel_bytes);
  s.errors.failed = false;
  for (std::size_t start = 0; start < count; start += kBlockPixels) {
    const std::size_t n = std::min(kBlockPixels, count - start);
    std::uint8_t* block = pixels.data() + start * pixel_bytes;
    if (gray) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = block + i * pixel_bytes;
        if (std::memcmp(p, p + bytes_per_sample, bytes_per_sample) != 0 ||
            std::memcmp(p, p + 2 * bytes_per_sample, bytes_per_sample) != 0) {
          return invalid("GRAY profile requires grayscale pixels");
        }
        std::memcpy(in.data() + i * 2 * bytes_per_sample, p, bytes_per_sample);
        std::memcpy(in.data() + i * 2 * bytes_per_sample + bytes_per_sample, p + 3 * bytes_per_sample,
                    bytes_per_sample);
      }
    } else {
      std::memcpy(in.data(), block, n * pixel_bytes);
    }
    cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(n));
    if (s.errors.failed) return invalid("ICC conversion failed");
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(block + i * pixel_bytes, out.data() + i * pixel_bytes, 3 * bytes_per_sample);
    }
  }
  return {};
}

std::expected<IccProfileSummary, EngineError> describe_icc_profile(std::span<const std::uint8_t> bytes) {
  auto parsed = parse_icc_profile(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  IccProfileSummary summary;
  summary.colour_space = signature_text(parsed->colour_space());
  summary.description = description_of(parsed->state_->profile);
  summary.byte_len = bytes.size();
  return summary;
}

bool is_working_icc_profile(std::span<const std::uint8_t> bytes, bool linear) {
  auto working = export_::working_icc::profile_bytes(linear);
  if (!working) return false;
  auto ours = colorimetric_tag_set(*working);
  auto theirs = colorimetric_tag_set(bytes);
  return ours && theirs && *ours == *theirs;
}

std::string profile_label(std::string_view description) {
  std::u32string text;
  for (char32_t c : from_utf8(description)) {
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    if (text.size() == 120) break;
    text.push_back(c);
  }
  return text.empty() ? std::string("embedded RGB") : to_utf8(text);
}

std::expected<std::optional<std::string>, EngineError> convert_to_working_space(
    std::span<const std::uint8_t> profile, std::span<std::uint8_t> pixels, SampleDepth depth, bool keep_original) {
  if (keep_original) return std::nullopt;
  auto parsed = parse_icc_profile(profile);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_rgb() && !parsed->is_gray()) {
    return unsupported(
        "Embedded ICC profile must be RGB or GRAY; choose Keep original colour numbers to open without conversion");
  }
  if (depth != SampleDepth::Float32 && is_working_icc_profile(profile, false)) return std::nullopt;
  if (depth == SampleDepth::Float32 && is_working_icc_profile(profile, true)) return std::nullopt;
  if (auto ok = convert_pixels_to_srgb(*parsed, pixels, depth); !ok) return std::unexpected(ok.error());
  auto summary = describe_icc_profile(profile);
  if (!summary) return std::unexpected(summary.error());
  return profile_label(summary->description);
}

}  // namespace orvo::engine::image_open
