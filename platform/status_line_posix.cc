/*
 * Supplies the raw stream writes, the console lock and the terminal checks for POSIX. The lock is
 * a spin flag plus a block on the console's signals, so a signal handler can take it as well. Lock
 * and unlock are a pair on one thread, which keeps its earlier signal mask in between.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/status_line.h"
#include "platform/terminal_io.h"

namespace {

std::atomic_flag consoleWritesBusy = ATOMIC_FLAG_INIT;
// One per thread, so a thread still spinning can't overwrite the mask the holder will restore.
thread_local sigset_t maskBeforeLock;

}  // namespace

void writeStandard(bool toError, const char* text, size_t length) {
  const int fd = toError ? STDERR_FILENO : STDOUT_FILENO;
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;  // Retry.
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void lockConsoleWrites() {
  sigset_t consoleSignals;
  sigemptyset(&consoleSignals);
  for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    sigaddset(&consoleSignals, signal);
  }
  // Blocked before the flag is taken: a handler arriving in between would spin forever on its own
  // thread's flag.
  pthread_sigmask(SIG_BLOCK, &consoleSignals, &maskBeforeLock);
  // Held only for a write or two, by another thread.
  while (consoleWritesBusy.test_and_set(std::memory_order_acquire)) {
  }
}

void unlockConsoleWrites() {
  // Cleared before the mask is restored, since a pending signal may run its handler at once and
  // want the lock.
  consoleWritesBusy.clear(std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &maskBeforeLock, nullptr);
}

bool errorTerminalInForeground() {
  return tcgetpgrp(STDERR_FILENO) == getpgrp();
}

bool errorIsStatusTerminal() {
  if (!isatty(STDERR_FILENO)) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    return false;
  }
  return errorTerminalInForeground();
}

int errorTerminalColumns() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
