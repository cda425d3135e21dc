// Stands in for Wrecksend in the crash tests: records that it was started and
// how (its argument count and whether its signals came back to normal) in the
// file $WRECKLOG_TEST_SENDER_MARK, then ends.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char**) {
  const char* mark = std::getenv("WRECKLOG_TEST_SENDER_MARK");
  if (!mark) return 1;
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  struct sigaction abortAction {};
  sigaction(SIGABRT, nullptr, &abortAction);
  const bool signalsNormal = !sigismember(&blocked, SIGSEGV) && !sigismember(&blocked, SIGABRT) &&
                             abortAction.sa_handler == SIG_DFL;
  // Written beside, then renamed: the test never reads half a file.
  const std::string temp = std::string(mark) + ".partial";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "argc=%d signals=%s\n", argc, signalsNormal ? "normal" : "changed");
  std::fclose(f);
  return std::rename(temp.c_str(), mark) == 0 ? 0 : 1;
}
