// The layered PSD open entry and the blank canvas image its pyramid is built
// from.

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "engine/layers/layered/document.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::layers {
namespace {

std::mutex g_opener_mutex;
NativeLayeredPsdOpener g_opener;
std::atomic<std::uint64_t> g_canvas_sequence{0};

EngineError canvas_error(const std::string& why) {
  return EngineError::invalid_parameter("Cannot create PSD canvas pyramid: " + why);
}

struct PngFailure {
  char message[256] = {};
};

void png_fail(png_structp png, png_const_charp text) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s",
                text ? text : "PNG encoder failed");
  png_longjmp(png, 1);
}
void png_warn(png_structp, png_const_charp) {}

// Writes a transparent image; false with `failure` filled on any error. No
// object with a destructor lives across the setjmp.
bool write_blank_png(FILE* file, std::uint32_t width, std::uint32_t height, png_bytep row,
                     PngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_warn);
  if (!png) {
    std::snprintf(failure.message, sizeof failure.message, "PNG encoder unavailable");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!failure.message[0])
      std::snprintf(failure.message, sizeof failure.message, "PNG encoder failed");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void install_native_layered_psd_opener(NativeLayeredPsdOpener opener) {
  std::lock_guard lock(g_opener_mutex);
  g_opener = std::move(opener);
}

bool has_layered_psd_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "psd" || ext == "psb";
}

std::expected<LayeredDocument, EngineError> open_layered_psd_source(
    const std::string& path, const LayeredPsdOpenOptions& options) {
  if (!has_layered_psd_extension(path)) {
    return std::unexpected(
        EngineError::invalid_parameter("Layered PSD open requires a .psd or .psb source"));
  }
  NativeLayeredPsdOpener opener;
  {
    std::lock_guard lock(g_opener_mutex);
    opener = g_opener;
  }
  if (!opener) return std::unexpected(native_layered_open_unsupported_error());
  return opener(path, options);
}

std::expected<std::string, EngineError> create_psd_canvas_image(std::uint32_t width,
                                                                std::uint32_t height) {
  const auto len = limits::checked_image_byte_len(width, height, 4);
  if (!len) return std::unexpected(EngineError::invalid_parameter(len.error()));
  if (*len > kLayerDecodeByteLimit) {
    return std::unexpected(EngineError::invalid_parameter("layer decode exceeds allocation limit"));
  }
  std::vector<png_byte> row;
  try {
    row.assign(static_cast<std::size_t>(width) * 4, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(EngineError::invalid_parameter("PSD canvas allocation failed"));
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path folder =
      tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    const std::uint64_t sequence = g_canvas_sequence.fetch_add(1);
    path = (folder / fmt::format("qor2-layer-canvas-{}-{}.png", ::getpid(), sequence)).string();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(canvas_error(std::strerror(errno)));
  }
  if (fd < 0) return std::unexpected(canvas_error("no free file name"));
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(canvas_error(why));
  }
  PngFailure failure;
  const bool written = write_blank_png(file, width, height, row.data(), failure);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return std::unexpected(
        canvas_error(written ? std::string("cannot write the file") : failure.message));
  }
  return path;
}

}  // namespace orvo::engine::layers
