// The halvsim program run as a child process, its stdin and stdout on pipes; the test program
// defines HALVSIM_PATH.
#pragma once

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
};

inline HalvsimChild SpawnHalvsim(std::vector<std::string> args) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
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
  return {pid, toChild[1], fdopen(fromChild[0], "r")};
}

// Closes its stdin and waits; its exit status, or -1 if it did not exit.
inline int FinishHalvsim(HalvsimChild& c) {
  close(c.in);
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (c.out) fclose(c.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
