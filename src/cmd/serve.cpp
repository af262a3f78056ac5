#include "cmd/serve.h"

#include <pthread.h>

#include <csignal>

namespace lark::cmd {

// Placeholder until the server is wired in: waits for SIGINT and returns.
void serve() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace lark::cmd
