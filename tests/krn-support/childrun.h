// Runs a function in a forked child with its standard output and error
// captured, so that process-wide first-use state and exits can be tested.
#ifndef KRN_SUPPORT_CHILDRUN_H
#define KRN_SUPPORT_CHILDRUN_H

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "teststream.h"

struct ChildResult {
  int status = -1;   // exit code, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string slurp(FILE* f)
{
  std::string text = ReadAll(f);
  fclose(f);
  return text;
}

template <class F>
ChildResult runChild(F fn)
{
  ChildResult r;
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  if (out == nullptr || err == nullptr)
    return r;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    int rc = fn();
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
  }
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid)
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

#endif
