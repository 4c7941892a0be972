// The halvsim program run as a child process, its stdin and stdout on pipes; the test program
// defines HALVSIM_PATH.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct HalvsimChild {
  pid_t pid = -1;
  int in = -1;  // its stdin: closing it ends the program
  FILE* out = nullptr;
  int err = -1;         // its stderr, when captured
  std::string errText;  // what it wrote there, once it has finished
};

inline HalvsimChild SpawnHalvsimWith(std::vector<std::string> args, bool captureErrors) {
  // Close-on-exec, or a child started later would hold this one's stdin open and it would not end.
  int toChild[2], fromChild[2], errors[2] = {-1, -1};
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return {};
  if (captureErrors && pipe2(errors, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    if (captureErrors) dup2(errors[1], 2);
    close(toChild[1]);
    close(fromChild[0]);
    if (captureErrors) close(errors[0]);
    std::vector<char*> argv;
    std::string prog = HALVSIM_PATH;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  if (captureErrors) close(errors[1]);
  return {pid, toChild[1], fdopen(fromChild[0], "r"), errors[0], {}};
}

inline HalvsimChild SpawnHalvsim(std::vector<std::string> args) {
  return SpawnHalvsimWith(std::move(args), false);
}

// Closes its stdin and waits; its exit status, or -1 if it did not exit.
inline int FinishHalvsim(HalvsimChild& c) {
  close(c.in);
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (c.out) fclose(c.out);
  if (c.err >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(c.err, buf, sizeof buf)) > 0) c.errText.append(buf, static_cast<size_t>(n));
    close(c.err);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
