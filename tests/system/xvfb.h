/*
 * Starts an X server as a child process and ends it together with the object. The constructor
 * blocks until the server writes the display number it chose into a pipe, or exits and so closes
 * the pipe; a non-empty Display() therefore belongs to a server that has announced itself. The
 * destructor terminates the child and reaps it.
 */
#pragma once
// A private Xvfb for tests of the X11 backend.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

class Xvfb {
 public:
  // depth 8, 15, 16, 24 or 30; extra: further server arguments.
  explicit Xvfb(int depth = 24, std::vector<std::string> extra = {}, int width = 320,
                int height = 200) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<std::string> args = {
          "Xvfb",
          "-displayfd",
          std::to_string(fds[1]),
          "-screen",
          "0",
          std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
          "-noreset",
          "-nolisten",
          "tcp"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    // While the parent held this end too, the read loop could not see end of file when the server
    // exits without a number.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    // pid_ is -1 after a failed pipe or fork, and kill(-1, ...) would signal every process the
    // user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};
