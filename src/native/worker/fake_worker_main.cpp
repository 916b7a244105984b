// A misbehaving stand-in for orvo-raw-worker, for tests only. It takes the
// same command line and descriptors; the first word of its input says what
// to do instead of the operation:
//   crash           die by SIGSEGV
//   sleep           never answer
//   close-and-sleep close the reply descriptor, then never exit
//   garbage         write bytes that are no reply
//   oversize        promise a 20000 x 20000 decoded image, send none of it
//   short           promise a 4 x 4 image, send half of it, exit 0
//   flood           send a whole 4 x 4 image, then bytes without end
//   trailing        send a whole 4 x 4 image and one byte more
//   exit3           send a whole valid reply, then exit with status 3
//   refuse          refuse with the text "fake refusal"
//   probe           refuse with a text describing the worker's limits,
//                   open descriptors, blocked signals and parent-death signal

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/sanitizer.h"
#include "native/worker/protocol.h"

namespace {

namespace rw = orvo::native::raw_worker;

void write_all(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(4, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(124);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void send(const std::vector<uint8_t>& b) { write_all(b.data(), b.size()); }

void valid_reply(rw::Op op) {
  switch (op) {
    case rw::Op::Identify: {
      orvo::pipeline::RawIdentity id;
      id.status = orvo::pipeline::kRawNotSupported;
      send(rw::encode_identity(id));
      return;
    }
    case rw::Op::DecodeEncoded:
    case rw::Op::DecodeLinear: {
      send(rw::encode_decode_prefix(op, 4, 4, false));
      const std::vector<uint16_t> px(4 * 4 * 3, 1000);
      write_all(px.data(), px.size() * 2);
      return;
    }
    default:
      send(rw::encode_refusal(op, "fake refusal"));
  }
}

std::string probe() {
  rlimit as{}, core{}, fsize{};
  ::getrlimit(RLIMIT_AS, &as);
  ::getrlimit(RLIMIT_CORE, &core);
  ::getrlimit(RLIMIT_FSIZE, &fsize);
  std::string fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  }
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0;
  for (int s = 1; s < NSIG; ++s) blocked += sigismember(&mask, s) == 1;
  int death = 0;
  ::prctl(PR_GET_PDEATHSIG, &death);
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  return "as=" + std::to_string(as.rlim_cur) + " core=" + std::to_string(core.rlim_cur) +
         " fsize=" + std::to_string(fsize.rlim_cur) + " fds=" + fds +
         " blocked=" + std::to_string(blocked) + " deathsig=" + std::to_string(death) +
         " sigpipe=" + (pipe_action.sa_handler == SIG_DFL ? "default" : "changed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 125;
  const auto op = rw::op_from_name(argv[1]);
  if (!op) return 125;
  // Set up like the real worker, so the probe sees what it would.
  uint64_t cap = 0;
  std::from_chars(argv[2], argv[2] + std::string_view(argv[2]).size(), cap);
  uint64_t reply_cap = 0;
  std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), reply_cap);
  const rlimit no_core{0, 0};
  const rlimit reply_size{reply_cap, reply_cap};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::setrlimit(RLIMIT_FSIZE, &reply_size);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (cap != 0 && !orvo::core::kShadowMemory) {
    const rlimit as{cap, cap};
    ::setrlimit(RLIMIT_AS, &as);
  }

  char word[32] = {};
  const ssize_t n = ::pread(3, word, sizeof word - 1, 0);
  const std::string_view cmd(word, n > 0 ? size_t(n) : 0);

  if (cmd == "crash") {
    ::signal(SIGSEGV, SIG_DFL);  // no sanitizer report in such builds: just the signal
    ::kill(::getpid(), SIGSEGV);
  } else if (cmd == "sleep") {
    for (;;) ::pause();
  } else if (cmd == "close-and-sleep") {
    ::close(4);
    for (;;) ::pause();
  } else if (cmd == "garbage") {
    send(std::vector<uint8_t>(100, 0xAB));
  } else if (cmd == "oversize") {
    send(rw::encode_decode_prefix(*op, 20000, 20000, false));
  } else if (cmd == "short") {
    send(rw::encode_decode_prefix(*op, 4, 4, false));
    const std::vector<uint16_t> half(4 * 4 * 3 / 2, 7);
    write_all(half.data(), half.size() * 2);
  } else if (cmd == "flood") {
    valid_reply(*op);
    const std::vector<uint8_t> more(65536, 0x11);
    for (;;) write_all(more.data(), more.size());
  } else if (cmd == "trailing") {
    valid_reply(*op);
    send({0});
  } else if (cmd == "exit3") {
    valid_reply(*op);
    return 3;
  } else if (cmd == "refuse") {
    send(rw::encode_refusal(*op, "fake refusal"));
  } else if (cmd == "probe") {
    send(rw::encode_refusal(*op, probe()));
  } else {
    valid_reply(*op);
  }
  return 0;
}
