/*
 * Console handling for POSIX systems: direct writes to the standard descriptors, terminal queries
 * on standard error, and signal handlers that erase a shown transient line before the process
 * dies. TransientLineShows sets the flag that the handler reads and clears.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace pagepack {

void IgnoreBrokenPipes() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void PrintTo(StandardStream stream, std::string_view text) {
  const int fd =
      stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    // A write interrupted before it sent any byte is retried.
    if (n < 0 && errno == EINTR) continue;
    // An error or a zero-byte write drops the rest of the text.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

size_t StandardErrorColumns() {
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {

// Whether a transient line shows; read by the signal handler.
volatile sig_atomic_t g_line_shows = 0;

constexpr char kEraseLine[] = "\r\x1b[K";

// After erasing, this restores the default action and raises the signal again, so the process ends
// as that signal would have ended it.
void EraseLineAndDie(int signal_number) {
  EraseTransientLineForSignal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void EraseTransientLineOnEndingSignals() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old = {};
    if (sigaction(signal_number, nullptr, &old) != 0 ||
        old.sa_handler != SIG_DFL) {
      continue;  // ignored, or handled by someone else
    }
    struct sigaction action = {};
    action.sa_handler = EraseLineAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

void TransientLineShows(bool shows) { g_line_shows = shows ? 1 : 0; }

void EraseTransientLineForSignal() {
  if (g_line_shows == 0) return;
  g_line_shows = 0;
  // errno is saved and put back because the handler may run between a failing call and the code
  // that reads that call's errno.
  const int saved_errno = errno;
  (void)!write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1);
  errno = saved_errno;
}

}  // namespace pagepack
