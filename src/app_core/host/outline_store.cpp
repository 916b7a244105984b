#include "app_core/host/outline_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "app_core/i18n/file_access.h"
#include "app_core/i18n/text.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/utf8.h"

namespace orvo::app_core {

namespace {

namespace json = core::json;

std::atomic<std::uint64_t> g_generation{1};
std::atomic<std::uint64_t> g_file_counter{1};

std::mutex& store_lock() {
  static std::mutex m;
  return m;
}

std::string sys_text(const std::error_code& ec) { return i18n::error_text(ec); }
std::string errno_text() { return sys_text(platform::last_error()); }

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const fs::path&)>& readback_hook() {
  static std::function<void(const fs::path&)> h;
  return h;
}

void run_readback_hook(int dirfd, const std::string& final_name) {
  std::function<void(const fs::path&)> h;
  {
    std::lock_guard lock(hook_mutex());
    h = readback_hook();
  }
  if (h) h(fs::path("/proc/self/fd") / std::to_string(dirfd) / final_name);
}

std::string stem_name() {
  return "outline-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_file_counter.fetch_add(1, std::memory_order_relaxed));
}

std::expected<void, std::string> write_outline_file(int dirfd, const std::string& part, const std::string& final_name,
                                                    std::string_view bytes) {
  int raw = ::openat(dirfd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (raw < 0) return std::unexpected(errno_text());
  platform::UniqueFd fd(raw);
  std::error_code ec = platform::write_all(fd.get(), bytes);
  if (!ec) ec = platform::sync_file(fd.get());
  if (!ec) ec = fd.close();
  if (ec) return std::unexpected(sys_text(ec));
  if (::linkat(dirfd, part.c_str(), dirfd, final_name.c_str(), 0) != 0) return std::unexpected(errno_text());
  // From here on a failure must not leave the finished name behind.
  auto drop_final = [&] { (void)::unlinkat(dirfd, final_name.c_str(), 0); };
  run_readback_hook(dirfd, final_name);
  raw = ::openat(dirfd, final_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0) {
    std::string text = errno_text();
    drop_final();
    return std::unexpected(std::move(text));
  }
  platform::UniqueFd back(raw);
  auto read = platform::read_up_to(back.get(), bytes.size() + 1);
  if (!read) {
    drop_final();
    return std::unexpected(sys_text(read.error()));
  }
  if (*read != bytes) {
    drop_final();
    return std::unexpected(std::string("Outline readback differs"));
  }
  return {};
}

}  // namespace

void set_outline_before_readback_hook_for_tests(std::function<void(const fs::path& final_file)> hook) {
  std::lock_guard lock(hook_mutex());
  readback_hook() = std::move(hook);
}

std::uint64_t outline_generation() { return g_generation.load(std::memory_order_acquire); }

std::expected<fs::path, std::string> outline_store_folder() {
  fs::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("Local outline storage is unavailable"));
  }
  return base / "Orvo Photo" / "retouch-outlines-v1";
}

std::expected<std::string, std::string> encode_outline_sample(const OutlineSample& s) {
  const auto invalid = [] { return std::unexpected(std::string("Invalid outline sample")); };
  if (s.crop_width < 1 || s.crop_width > 128 || s.crop_height < 1 || s.crop_height > 128) return invalid();
  const std::uint64_t right = std::uint64_t{s.crop_x} + s.crop_width;
  const std::uint64_t bottom = std::uint64_t{s.crop_y} + s.crop_height;
  if (right > s.frame_width || bottom > s.frame_height) return invalid();
  if (s.pixels.size() != std::size_t{s.crop_width} * s.crop_height * 4) return invalid();
  if (s.annotation.size() > kOutlineMaxAnnotationBytes) return invalid();
  bool all_zero = true;
  for (auto b : s.source_sha256) all_zero = all_zero && b == 0;
  if (all_zero) return invalid();

  auto annotation = json::parse(s.annotation);
  if (!annotation || !(annotation->is_array() || annotation->is_object())) {
    return std::unexpected(std::string("Invalid outline annotation"));
  }
  json::Array digest;
  for (auto b : s.source_sha256) digest.emplace_back(b);
  json::Object header;
  header.emplace("crop_origin", json::Array{json::Value(s.crop_x), json::Value(s.crop_y)});
  header.emplace("crop_size", json::Array{json::Value(s.crop_width), json::Value(s.crop_height)});
  header.emplace("outline", std::move(*annotation));
  header.emplace("source_sha256", std::move(digest));
  header.emplace("source_size", json::Array{json::Value(s.frame_width), json::Value(s.frame_height)});
  header.emplace("version", json::Value(1));
  const std::string header_text = json::write(json::Value(std::move(header)));

  const std::size_t total = 15 + 4 + header_text.size() + s.pixels.size();
  if (total > kOutlineMaxFileBytes) return std::unexpected(std::string("Outline sample is too large"));
  std::string out;
  out.reserve(total);
  out.append("ORVO-OUTLINE-1", 14);
  out.push_back('\0');
  put_u32(out, static_cast<std::uint32_t>(header_text.size()));
  out += header_text;
  out.append(reinterpret_cast<const char*>(s.pixels.data()), s.pixels.size());
  return out;
}

std::expected<OutlineFolderChain, std::string> open_outline_folder_chain(const fs::path& folder, bool create) {
  if (!folder.is_absolute()) return std::unexpected(std::string("Local outline storage is unavailable"));
  OutlineFolderChain chain;
  int raw = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(errno_text());
  chain.folders.emplace_back(raw);
  for (const fs::path& part : folder.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(std::string("Outline folder is not an ordinary directory"));
    const int parent = chain.folder_fd();
    struct stat st;
    if (::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::unexpected(errno_text());
      if (!create) return chain;  // incomplete: the folder does not exist
      if (::mkdirat(parent, part.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
      if (::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno_text());
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
      return std::unexpected(std::string("Outline folder is not an ordinary directory"));
    }
    raw = ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        return std::unexpected(std::string("Outline folder is not an ordinary directory"));
      }
      return std::unexpected(errno_text());
    }
    chain.folders.emplace_back(raw);
  }
  chain.complete = true;
  return chain;
}

std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::string> list_outline_folder(int folder_fd) {
  int dup_fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return std::unexpected(errno_text());
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    std::string text = errno_text();
    ::close(dup_fd);
    return std::unexpected(std::move(text));
  }
  ::rewinddir(dir);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::string> result;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) result = std::unexpected(errno_text());
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!core::valid_utf8(name)) {
      result = std::unexpected(std::string("Unknown outline file"));
      break;
    }
    if (!name.starts_with("outline-") || !(name.ends_with(".oln") || name.ends_with(".part"))) {
      result = std::unexpected(std::string("Unknown file in outline folder; nothing was deleted"));
      break;
    }
    struct stat st;
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = std::unexpected(errno_text());
      break;
    }
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) {
      result = std::unexpected(std::string("Outline file links are not allowed"));
      break;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kOutlineMaxFileBytes || out.size() == kOutlineMaxFiles) {
      result = std::unexpected(std::string("Outline storage limit reached"));
      break;
    }
    out.emplace_back(name, static_cast<std::uint64_t>(st.st_size));
  }
  ::closedir(dir);
  if (!result) return result;
  return out;
}

std::expected<void, std::string> store_outline_sample(std::uint64_t expected_generation, const OutlineSample& sample) {
  auto folder = outline_store_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto bytes = encode_outline_sample(sample);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  std::lock_guard lock(store_lock());
  if (expected_generation != outline_generation()) {
    return std::unexpected(std::string("Old outline collection was deleted"));
  }
  auto chain = open_outline_folder_chain(*folder, true);
  if (!chain) return std::unexpected(std::move(chain.error()));
  auto entries = list_outline_folder(chain->folder_fd());
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::uint64_t used = bytes->size();
  for (const auto& [name, size] : *entries) used += size;
  if (entries->size() > kOutlineMaxFiles - 1 || used > kOutlineMaxTotalBytes) {
    return std::unexpected(std::string("Outline storage limit reached"));
  }
  const std::string stem = stem_name();
  const std::string part = stem + ".part";
  auto written = write_outline_file(chain->folder_fd(), part, stem + ".oln", *bytes);
  (void)::unlinkat(chain->folder_fd(), part.c_str(), 0);
  (void)platform::sync_file(chain->folder_fd());
  return written;
}

std::expected<void, std::string> delete_saved_outlines() {
  auto folder = outline_store_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard lock(store_lock());
  // The generation moves even when the rest fails.
  g_generation.fetch_add(1, std::memory_order_acq_rel);

  auto chain = open_outline_folder_chain(*folder, false);
  if (!chain) return std::unexpected(std::move(chain.error()));
  if (!chain->complete) return {};
  const int dirfd = chain->folder_fd();
  auto entries = list_outline_folder(dirfd);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& [name, size] : *entries) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno_text());
  }
  auto left = list_outline_folder(dirfd);
  if (!left) return std::unexpected(std::move(left.error()));
  if (!left->empty()) return std::unexpected(std::string("Saved outlines remain"));
  const int parent = chain->folders[chain->folders.size() - 2].get();
  if (::unlinkat(parent, folder->filename().c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno_text());
  (void)platform::sync_file(parent);
  return {};
}

}  // namespace orvo::app_core
