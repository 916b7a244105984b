// orvo-raw-worker: runs one LibRaw operation of the native engine for the
// editor, in a process of its own, so that a file that crashes or hangs LibRaw
// costs this process only.
//
//   orvo-raw-worker <operation> <address-space cap in bytes, 0 for none>
//                   <reply size cap in bytes> <editor pid>
//
// The input is on descriptor 3 (the file bytes in a sealed memory file, or the
// opened file for path operations), the reply goes to the memory file on
// descriptor 4 in the format of native/worker/protocol.h. Exit status 0 means a whole reply was
// written; 125 means the worker was started wrongly.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sanitizer.h"
#include "core/thread.h"
#include "native/engine/raw_decode.h"
#include "native/engine/raw_identify.h"
#include "native/worker/protocol.h"

namespace {

namespace rw = orvo::native::raw_worker;
namespace pl = orvo::pipeline;

constexpr int kInputFd = 3;
constexpr int kReplyFd = 4;
constexpr int kBadStart = 125;
constexpr int kReplyLost = 124;

// Sets both limits of `resource` to `value`, or keeps a lower hard limit.
bool lower_limit(int resource, uint64_t value) {
  rlimit now{};
  if (::getrlimit(resource, &now) != 0) return false;
  const rlim_t v = now.rlim_max == RLIM_INFINITY ? value : std::min<rlim_t>(value, now.rlim_max);
  const rlimit want{v, v};
  return ::setrlimit(resource, &want) == 0;
}

template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

void write_all(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(kReplyFd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(kReplyLost);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void send(const std::vector<uint8_t>& bytes) { write_all(bytes.data(), bytes.size()); }

// The input bytes, mapped read-only.
class Input {
 public:
  Input() {
    struct stat st {};
    // Input that cannot be read is a failed start, never an empty file.
    if (::fstat(kInputFd, &st) != 0 || st.st_size < 0) ::_exit(kBadStart);
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, kInputFd, 0);
    if (p == MAP_FAILED) ::_exit(kBadStart);
    data_ = static_cast<const uint8_t*>(p);
  }
  std::span<const uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The opened file, by a name LibRaw can open again.
const std::string kInputPath = "/proc/self/fd/" + std::to_string(kInputFd);

// The decoded samples go straight from LibRaw's image to the reply.
void decode(rw::Op op) {
  const Input input;
  const int mode = static_cast<int>(op == rw::Op::DecodeLinear ? pl::RawToneMode::SceneLinear
                                                                : pl::RawToneMode::DisplayEncoded);
  bool started = false;
  try {
    pl::decode_raw_to_sink(input.bytes().data(), input.bytes().size(), mode,
                           [&](std::span<const uint8_t> bytes, uint32_t width, uint32_t height, bool standard) {
                             if (bytes.size() != uint64_t(width) * height * 3 * sizeof(uint16_t)) return;
                             started = true;
                             send(rw::encode_decode_prefix(op, width, height, standard));
                             write_all(bytes.data(), bytes.size());
                           });
  } catch (...) {
    if (started) ::_exit(kReplyLost);
    send(rw::encode_refusal(op, orvo::core::current_exception_message()));
    return;
  }
  // Nothing decoded: an empty image.
  if (!started) send(rw::encode_decode_prefix(op, 0, 0, false));
}

void metadata() {
  pl::RawCaptureSummary summary;
  try {
    summary = pl::read_raw_capture_summary(kInputPath);
  } catch (...) {
    send(rw::encode_refusal(rw::Op::Metadata, orvo::core::current_exception_message()));
    return;
  }
  std::optional<pl::RawImageSize> size;
  try {
    size = pl::read_raw_image_size(kInputPath);
  } catch (...) {
    // The size is optional: the capture data stands without it.
  }
  send(rw::encode_metadata(summary, size));
}

void colour_info() {
  pl::RawColourInfo info;
  try {
    info = pl::read_raw_colour_info(kInputPath);
  } catch (...) {
    send(rw::encode_refusal(rw::Op::ColourInfo, orvo::core::current_exception_message()));
    return;
  }
  send(rw::encode_colour_info(info));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return kBadStart;
  const std::optional<rw::Op> op = rw::op_from_name(argv[1]);
  const std::optional<uint64_t> cap = number<uint64_t>(argv[2]);
  const std::optional<uint64_t> reply_cap = number<uint64_t>(argv[3]);
  const std::optional<pid_t> parent = number<pid_t>(argv[4]);
  if (!op || !cap || !reply_cap || !parent) return kBadStart;

  // No core files of hostile input; a reply no larger than the editor takes;
  // die with the editor; stay inside the address-space cap.
  const rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || !lower_limit(RLIMIT_FSIZE, *reply_cap)) return kBadStart;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != *parent) return kBadStart;
  // The sanitizer's shadow memory cannot live under an address-space cap.
  if (*cap != 0 && !orvo::core::kShadowMemory && !lower_limit(RLIMIT_AS, *cap)) return kBadStart;
  if (::fcntl(kInputFd, F_GETFD) < 0 || ::fcntl(kReplyFd, F_GETFD) < 0) return kBadStart;

  try {
    switch (*op) {
      case rw::Op::Identify: {
        const Input input;
        send(rw::encode_identity(pl::identify_raw(input.bytes().data(), input.bytes().size())));
        break;
      }
      case rw::Op::DecodeEncoded:
      case rw::Op::DecodeLinear:
        decode(*op);
        break;
      case rw::Op::Metadata:
        metadata();
        break;
      case rw::Op::ColourInfo:
        colour_info();
        break;
    }
  } catch (...) {
    // Out of memory while encoding a reply: no reply is the answer.
    ::_exit(kReplyLost);
  }
  ::close(kReplyFd);
  // Skip the libraries' teardown: the reply is out and nothing else matters.
  ::_exit(0);
}
