// Name look-ups for the TCP wires, bounded by the signals. getaddrinfo() waits for the
// resolver as long as the resolver likes (its timeout, for each server and each address
// family: half a minute is no surprise) and goes on through any signal. So a name is looked
// up in a child process that sends its answer through a pipe; the wait for it watches the
// shutdown signals too, and a signal kills the child and ends the program at once. A numeric
// address needs no resolver and is taken in the process itself.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "machine/host/wires/wire_fd.h"
#include "machine/pc98/signal_wait.h"

namespace {

constexpr size_t MAX_ADDRESSES = 64;

void take_list(addrinfo* list, std::vector<SocketAddress>* out) {
  for (addrinfo* a = list; a != nullptr && out->size() < MAX_ADDRESSES; a = a->ai_next) {
    SocketAddress kept{a->ai_family, a->ai_socktype, a->ai_protocol, {}, a->ai_addrlen};
    if (a->ai_addrlen > sizeof kept.storage) continue;
    std::memcpy(&kept.storage, a->ai_addr, a->ai_addrlen);
    out->push_back(kept);
  }
}

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// In the child: the answer is getaddrinfo's result, then the addresses, raw.
[[noreturn]] void look_up_in_child(int out, const char* host, const char* port,
                                   const addrinfo& hints) {
  // The user's Ctrl-C reaches the whole process group: the child just ends.
  for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
  addrinfo* list = nullptr;
  int result = getaddrinfo(host, port, &hints, &list);
  std::vector<SocketAddress> found;
  if (result == 0) take_list(list, &found);
  bool ok = write_all(out, &result, sizeof result) &&
            write_all(out, found.data(), found.size() * sizeof(SocketAddress));
  _exit(ok ? 0 : 1);
}

}  // namespace

int resolve_address(const std::string& host, const std::string& port, bool passive,
                    std::vector<SocketAddress>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = (passive ? AI_PASSIVE : 0) | AI_NUMERICHOST;
  addrinfo* list = nullptr;
  const char* name = host.empty() ? nullptr : host.c_str();
  int result = getaddrinfo(name, port.c_str(), &hints, &list);
  if (result != EAI_NONAME) {
    if (result == 0) take_list(list, out);
    if (list != nullptr) freeaddrinfo(list);
    return result;
  }
  hints.ai_flags &= ~AI_NUMERICHOST;
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return EAI_SYSTEM;
  pid_t child = fork();
  if (child < 0) {
    close(answer[0]);
    close(answer[1]);
    return EAI_SYSTEM;
  }
  if (child == 0) {
    close(answer[0]);
    look_up_in_child(answer[1], name, port.c_str(), hints);
  }
  close(answer[1]);
  std::string bytes;
  bool interrupted = false;
  for (;;) {
    pollfd p{answer[0], POLLIN, 0};
    if (poll_until_signal(&p, 1, -1) < 0) {
      interrupted = errno == EINTR;
      break;
    }
    char buffer[4096];
    ssize_t n = read(answer[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(answer[0]);
  if (interrupted) kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (interrupted) {
    run_shutdown_now();
    errno = EINTR;
    return EAI_SYSTEM;
  }
  if (bytes.size() < sizeof result) return EAI_FAIL;
  std::memcpy(&result, bytes.data(), sizeof result);
  size_t count = (bytes.size() - sizeof result) / sizeof(SocketAddress);
  for (size_t i = 0; i < count; ++i) {
    SocketAddress a;
    std::memcpy(&a, bytes.data() + sizeof result + i * sizeof a, sizeof a);
    out->push_back(a);
  }
  return result;
}
