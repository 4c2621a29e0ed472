// Work that could block for ever when a fault comes back (an open of a FIFO
// waiting for a writer, a read of an endless device) runs in a forked child,
// in a process group of its own, and its answer is awaited at most a bound.
// A regression then fails the test instead of hanging the whole run; a run
// that works answers at once, so the bound is never what a test waits on.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tw::test {

inline constexpr std::chrono::seconds kChildBound{60};

// The text `work` returned in the child, or nothing when the child did not
// answer within the bound (it and everything it started are killed) or
// ended abnormally. `work` must not use gtest assertions: the child's
// verdicts do not reach the parent except through the text.
inline std::optional<std::string> inBoundedChild(const std::function<std::string()>& work,
                                                 std::chrono::seconds bound = kChildBound) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(fds[0]);
    std::string text;
    try {
      text = work();
    } catch (...) {
      ::_exit(3);
    }
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::setpgid(pid, pid);  // either side may run first
  ::close(fds[1]);
  std::string text;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!ended) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace tw::test
