// The exit prompt and the console events as POSIX delivers them: through a
// pseudo-terminal, signals and child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <string>

#include "app/console_events.h"
#include "app/exit_prompt.h"
#include "platform/console.h"

namespace {

// Reads from `fd` until `wanted` has appeared or ten seconds pass.
std::string readUntil(int fd, const std::string& wanted) {
  std::string seen;
  char buffer[256];
  for (int rounds = 0; rounds < 100 && seen.find(wanted) == std::string::npos;
       ++rounds) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, n);
  }
  return seen;
}

// Waits for the child for up to ten seconds, then kills it.
int waitForChild(pid_t child) {
  int status = 0;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// Whatever the test runner ignores (a background job ignores interrupts)
// must not leak into a child that plays a freshly started program.
void startWithDefaultSignals() {
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(s, SIG_DFL);
}

// Everything the child wrote to the pseudo-terminal, read from the master
// side until it reports that the last slave descriptor is gone.  What is
// merely readable at the moment the child is reaped may not yet hold the
// child's last writes: the pseudo-terminal hands them over asynchronously.
std::string drain(int master) {
  std::string seen;
  char buffer[256];
  for (int rounds = 0; rounds < 100; ++rounds) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return seen;
    seen.append(buffer, n);
  }
  return seen + "<the terminal did not report its end>";
}

// forkpty, but with the terminal's mode read before the child can change
// it: under load the child may reach its prompt before the parent runs.
pid_t forkOnTerminal(int& master, struct termios& startMode) {
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  if (tcgetattr(slave, &startMode) != 0) {
    close(master);
    close(slave);
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(master);
    if (login_tty(slave) != 0) _exit(5);
    return 0;
  }
  close(slave);
  return child;
}

// Whether the terminal behind `master` leaves canonical mode within ten
// seconds, as the prompt's wait begins.
bool leavesCanonicalMode(int master) {
  for (int rounds = 0; rounds < 1000; ++rounds) {
    struct termios mode;
    if (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0) {
      return true;
    }
    usleep(10000);
  }
  return false;
}

// The child's exit code says whether the key that ended the prompt was
// gone afterwards, as the shell would find it.
int promptThenReadPendingKey() {
  startWithDefaultSignals();
  installConsoleEventHandler(consoleEventHandler);
  waitForKeyAndExit();
  struct termios mode;
  tcgetattr(STDIN_FILENO, &mode);
  mode.c_lflag &= ~ICANON;
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
  char key = 0;
  return read(STDIN_FILENO, &key, 1) < 0 && errno == EAGAIN ? 0 : 3;
}

TEST(ExitPrompt, BeepsPromptsAndWaitsForAKeyItTakesAway) {
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) _exit(promptThenReadPendingKey());
  const std::string prompt = readUntil(master, "Press any key to exit");
  EXPECT_EQ(prompt, "\a\a\a\r\n Press any key to exit");
  // An interrupt is reported and does not end the wait.
  kill(child, SIGINT);
  EXPECT_EQ(readUntil(master, "detected"), "CTRL_C_EVENT detected");
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still waiting
  // A key typed before the wait begins would prove nothing about the wait.
  ASSERT_TRUE(leavesCanonicalMode(master));
  // A cursor key: all of its escape sequence goes.
  ASSERT_EQ(write(master, "\x1b[A", 3), 3);
  status = waitForChild(child);
  close(master);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ExitPrompt, DoesNothingWithoutATerminal) {
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();  // no controlling terminal from here on
    dup2(output[1], STDOUT_FILENO);
    waitForKeyAndExit();
    _exit(0);
  }
  close(output[1]);
  const int status = waitForChild(child);
  char buffer[64];
  const ssize_t n = read(output[0], buffer, sizeof buffer);
  close(output[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(n, 0);
}

TEST(ExitPrompt, OnlyWhereSomeoneCanAnswerIt) {
  enum Setting { kInputFromNull, kOutputIntoPipe, kBackgroundJob };
  for (Setting setting : {kInputFromNull, kOutputIntoPipe, kBackgroundJob}) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setting == kInputFromNull) {
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      } else if (setting == kOutputIntoPipe) {
        dup2(output[1], STDOUT_FILENO);
      } else {
        // A group of its own in the terminal's session is not the one in
        // the foreground: it must neither prompt nor stop on SIGTTOU.
        const pid_t job = fork();
        if (job == 0) {
          setpgid(0, 0);
          waitForKeyAndExit();
          _exit(0);
        }
        int jobStatus = 0;
        waitpid(job, &jobStatus, 0);
        _exit(WIFEXITED(jobStatus) ? WEXITSTATUS(jobStatus) : 4);
      }
      waitForKeyAndExit();
      _exit(0);
    }
    close(output[1]);
    const int status = waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "setting " << setting << ", status " << status;
    EXPECT_EQ(drain(master), "") << "setting " << setting;
    EXPECT_EQ(readUntil(output[0], "never"), "") << "setting " << setting;
    close(master);
    close(output[0]);
  }
}

TEST(ExitPrompt, EndingSignalGivesTheTerminalItsModeBack) {
  for (int endingSignal : {SIGTERM, SIGHUP}) {
    int master = -1;
    struct termios before;
    const pid_t child = forkOnTerminal(master, before);
    ASSERT_GE(child, 0);
    if (child == 0) {
      startWithDefaultSignals();
      installConsoleEventHandler(consoleEventHandler);
      waitForKeyAndExit();
      _exit(0);  // must not get here
    }
    ASSERT_EQ(before.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
    readUntil(master, "Press any key to exit");
    ASSERT_TRUE(leavesCanonicalMode(master)) << endingSignal;
    kill(child, endingSignal);
    const int status = waitForChild(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == endingSignal)
        << status;
    struct termios after;
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
        << endingSignal;
    close(master);
  }
}

TEST(ConsoleEvents, TerminationIsReportedThenEndsTheProcessUnlessIgnored) {
  struct Case {
    int signal;
    bool ignoredAtStart;
    const char* text;
  };
  const Case cases[] = {
      {SIGTERM, false, "CTRL_SHUTDOWN_EVENT detected"},
      {SIGHUP, false, "CTRL_CLOSE_EVENT detected"},
      // Ignored by whoever started the process (nohup, trap ''): no text,
      // no end.
      {SIGHUP, true, ""},
      {SIGTERM, true, ""},
      {SIGINT, true, ""},
  };
  for (const Case& c : cases) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(output[1], STDOUT_FILENO);
      startWithDefaultSignals();
      if (c.ignoredAtStart) signal(c.signal, SIG_IGN);
      installConsoleEventHandler(consoleEventHandler);
      raise(c.signal);
      _exit(0);
    }
    close(output[1]);
    const int status = waitForChild(child);
    EXPECT_EQ(readUntil(output[0], "detected"), c.text);
    close(output[0]);
    if (c.ignoredAtStart) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
          << status;
    }
  }
}

}  // namespace
