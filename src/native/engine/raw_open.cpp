#include "native/engine/raw_open.h"

#include <cstring>
#include <stdexcept>

#include "core/utf8.h"
#include "native/engine/libraw_compat.h"

namespace orvo::pipeline {
namespace {

size_t bounded_len(const char* field, size_t limit) {
  if (field == nullptr) return 0;
  const void* nul = std::memchr(field, 0, limit);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : limit;
}

}  // namespace

int open_raw_buffer(LibRaw& raw, const uint8_t* data, size_t size, bool shrink, bool linear) {
  libraw_output_params_t& p = raw.imgdata.params;
  p.half_size = shrink ? 1 : 0;
  p.user_qual = 0;
  p.user_flip = -1;
  p.use_camera_wb = 1;
  p.use_camera_matrix = 1;
  p.use_auto_wb = 0;
  p.no_auto_bright = 1;
  p.bright = 1.0f;
  p.output_bps = shrink ? 8 : 16;
  p.output_color = 1;
  p.gamm[0] = 1.0 / 2.4;
  p.gamm[1] = 12.92;
  libraw_compat::set_max_raw_memory_mb(raw, 2048);
  if (linear && !shrink) {
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.bright = 0.25f;
    p.exp_correc = 0;
    p.highlight = 0;
  }
  // LibRaw only reads the buffer; its interface predates const.
  const int rc = raw.open_buffer(const_cast<uint8_t*>(data), size);
  if (rc != 0) return rc;

  const libraw_iparams_t& id = raw.imgdata.idata;
  if (id.maker_index == LIBRAW_CAMERAMAKER_Sony && std::strncmp(id.model, "ILCE-1M2", 64) == 0 &&
      raw.is_sraw()) {
    libraw_decoder_info_t info{};
    if (raw.get_decoder_info(&info) == 0 && info.decoder_name != nullptr &&
        std::strcmp(info.decoder_name, "sony_ycbcr_load_raw()") == 0) {
      if (libraw_compat::adjust_to_raw_inset_crop(raw, 1, 0.55f) != 1) {
        return LIBRAW_FILE_UNSUPPORTED;
      }
    }
  }
  return 0;
}

void ensure_supported_decoder(LibRaw& raw) {
  if (raw.is_coolscan_nef()) throw std::runtime_error(std::string(kCoolscanUnsupported));
  libraw_decoder_info_t info{};
  if (raw.get_decoder_info(&info) != 0 || libraw_compat::decoder_flags_unsupported(info.decoder_flags)) {
    throw_raw_refusal(raw, LIBRAW_FILE_UNSUPPORTED);
  }
  const std::string name = printable_ascii_field(info.decoder_name, 256);
  if (name.size() >= 9 && name.find("lossy_dng") != std::string::npos) {
    throw_raw_refusal(raw, LIBRAW_FILE_UNSUPPORTED);
  }
}

std::string raw_refusal_prefix(int code) {
  switch (code) {
    case LIBRAW_TOO_BIG:
    case LIBRAW_UNSUFFICIENT_MEMORY:
      return "This RAW image is too large to open safely: ";
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_NOT_IMPLEMENTED:
      return "This camera's RAW format isn't supported yet: ";
    default:
      return "Cannot read this RAW file (it may be damaged or incomplete): ";
  }
}

std::string raw_camera_label(const LibRaw& raw) {
  const std::string make = clean_utf8_field(raw.imgdata.idata.make, sizeof raw.imgdata.idata.make);
  const std::string model = clean_utf8_field(raw.imgdata.idata.model, sizeof raw.imgdata.idata.model);
  if (make.empty() && model.empty()) return "Unknown camera";
  if (model.empty()) return make;
  if (make.empty()) return model;
  return make + " " + model;
}

void throw_raw_refusal(const LibRaw& raw, int code) {
  throw std::runtime_error(raw_refusal_prefix(code) + raw_camera_label(raw));
}

void throw_libraw_error(std::string_view context, int code) {
  const char* text = libraw_strerror(code);
  throw std::runtime_error(std::string(context) + ": " + (text ? text : "unknown error"));
}


void open_raw_path(LibRaw& raw, std::string_view path) {
  if (path.empty() || path.size() > 32767 || path.find('\0') != std::string_view::npos) {
    throw std::runtime_error("RAW path is empty, too long, or contains NUL");
  }
  libraw_compat::set_max_raw_memory_mb(raw, 128);
  if (!core::valid_utf8(path)) throw std::runtime_error("RAW path is not valid UTF-8");
  const std::string narrow(path);
  const int rc = raw.open_file(narrow.c_str());
  if (rc != 0) throw_libraw_error("RAW identify", rc);
  if (raw.imgdata.idata.raw_count == 0) throw std::runtime_error("unsupported RAW input");
}

std::string clean_utf8_field(const char* field, size_t capacity) {
  std::string out;
  if (field == nullptr) return out;
  const size_t limit = capacity < 64 ? capacity : 64;
  const size_t n = bounded_len(field, limit);
  const auto* s = reinterpret_cast<const unsigned char*>(field);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c >= 32 && c <= 126) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 128) {
      ++i;
      continue;
    }
    if (c == 0xC2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) {
      i += 2;  // a C1 control, dropped whole
      continue;
    }
    const size_t len = core::utf8_sequence_length(s + i, s + n);
    if (len != 0) {
      out.append(field + i, len);
      i += len;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

std::string printable_ascii_field(const char* field, size_t limit) {
  std::string out;
  if (field == nullptr) return out;
  const size_t n = bounded_len(field, limit);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c >= 32 && c <= 126) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 128) {
      out.push_back('?');
    }
  }
  return out;
}

std::string trimmed_field(const char* field, size_t limit) {
  if (field == nullptr) return {};
  std::string_view s(field, bounded_len(field, limit));
  constexpr std::string_view kWs = " \t\r\n";
  const size_t b = s.find_first_not_of(kWs);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kWs);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace orvo::pipeline
