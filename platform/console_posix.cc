#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/console.h"
#include "platform/status_line.h"

namespace {

std::atomic<ConsoleEventHandler> installedHandler{nullptr};

// The terminal's mode from before the exit prompt changed it, and the
// terminal it belongs to (-1 while nothing is changed), so that a signal
// that ends the process at the prompt can hand the user back the mode they
// had.
struct termios modeToRestore;
std::atomic<int> changedTerminal{-1};

void restoreTerminalMode() {
  const int fd = changedTerminal.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &modeToRestore);
}

struct SignalEvent {
  int signal;
  uint32_t eventCode;
  bool endsProcess;
};

constexpr SignalEvent kSignalEvents[] = {
    {SIGINT, kCtrlCEvent, false},
    {SIGQUIT, kCtrlBreakEvent, false},
    {SIGHUP, kCtrlCloseEvent, true},
    {SIGTERM, kCtrlShutdownEvent, true},
};

void onSignal(int signalNumber) {
  const int savedErrno = errno;
  for (const SignalEvent& event : kSignalEvents) {
    if (event.signal != signalNumber) continue;
    ConsoleEventHandler handler = installedHandler.load();
    if (handler != nullptr) handler(event.eventCode);
    if (event.endsProcess) {
      restoreTerminalMode();
      // The signal is blocked while its handler runs, so the default action
      // follows as soon as this returns.
      signal(signalNumber, SIG_DFL);
      raise(signalNumber);
    }
  }
  errno = savedErrno;
}

class PosixTerminal : public Terminal {
 public:
  explicit PosixTerminal(int fd) : fd_(fd) {}
  ~PosixTerminal() override { close(fd_); }

  void beep(unsigned /*type*/) override {
    const char bell = '\a';
    while (write(fd_, &bell, 1) < 0 && errno == EINTR) {
    }
  }

  void waitForKeyPress() override {
    if (tcgetattr(fd_, &modeToRestore) == 0) {
      // Without line discipline a single key makes the input readable;
      // TCSANOW keeps what was typed during the run.
      struct termios raw = modeToRestore;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      changedTerminal.store(fd_);
      tcsetattr(fd_, TCSANOW, &raw);
    }
    struct pollfd pending = {fd_, POLLIN, 0};
    for (;;) {
      const int ready = poll(&pending, 1, -1);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) break;
    }
    // What the key sent is there in one piece (a cursor key's escape
    // sequence too); nothing more is waited for.
    char key[64];
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) {
      while (read(fd_, key, sizeof key) > 0) {
      }
      fcntl(fd_, F_SETFL, flags);
    }
    restoreTerminalMode();
  }

 private:
  int fd_;
};

}  // namespace

void consoleWrite(const char* text, size_t length) {
  writeBesideStatusLine(false, text, length);
}

void errorWrite(const char* text, size_t length) {
  writeBesideStatusLine(true, text, length);
}

bool outputAndErrorShareATerminal() {
  struct stat output, error;
  return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) &&
         fstat(STDOUT_FILENO, &output) == 0 &&
         fstat(STDERR_FILENO, &error) == 0 && output.st_rdev == error.st_rdev;
}

void ignoreVanishedReaders() { signal(SIGPIPE, SIG_IGN); }

bool installConsoleEventHandler(ConsoleEventHandler handler) {
  installedHandler.store(handler);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool installed = true;
  for (const SignalEvent& event : kSignalEvents) {
    // Whoever started the process ignored this one on purpose (nohup, a
    // shell's background job, trap ''): it stays theirs.
    struct sigaction inherited;
    if (sigaction(event.signal, nullptr, &inherited) == 0 &&
        inherited.sa_handler == SIG_IGN) {
      continue;
    }
    installed &= sigaction(event.signal, &action, nullptr) == 0;
  }
  return installed;
}

std::unique_ptr<Terminal> Terminal::open() {
  // tcgetpgrp succeeds only on the controlling terminal, and names the
  // group in the foreground there: a prompt in a file, or read from one,
  // or drawn by a background job (which SIGTTOU would stop), helps nobody.
  const pid_t group = getpgrp();
  if (tcgetpgrp(STDIN_FILENO) != group || tcgetpgrp(STDOUT_FILENO) != group) {
    return nullptr;
  }
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixTerminal>(fd);
}
