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

// The child's exit code says whether the key that ended the prompt was
// still there to read afterwards.
int promptThenReadPendingKey() {
  installConsoleEventHandler(consoleEventHandler);
  waitForKeyAndExit();
  struct termios mode;
  tcgetattr(STDIN_FILENO, &mode);
  mode.c_lflag &= ~ICANON;
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
  char key = 0;
  return read(STDIN_FILENO, &key, 1) == 1 && key == 'k' ? 0 : 3;
}

TEST(ExitPrompt, BeepsPromptsAndWaitsForAKeyItLeavesPending) {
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
  ASSERT_EQ(write(master, "k", 1), 1);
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

TEST(ConsoleEvents, TerminationIsReportedThenEndsTheProcess) {
  struct Case {
    int signal;
    const char* text;
  };
  const Case cases[] = {{SIGTERM, "CTRL_SHUTDOWN_EVENT detected"},
                        {SIGHUP, "CTRL_CLOSE_EVENT detected"}};
  for (const Case& c : cases) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(output[1], STDOUT_FILENO);
      installConsoleEventHandler(consoleEventHandler);
      raise(c.signal);
      _exit(0);  // must not get here
    }
    close(output[1]);
    const int status = waitForChild(child);
    EXPECT_EQ(readUntil(output[0], "detected"), c.text);
    close(output[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  }
}

}  // namespace
