#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cmd/root.h"
#include "cmd/workers.h"

int main(int argc, char** argv) {
  lark::cmd::sizeWorkers();
  lark::cmd::Execute(argc, argv);
  // Connection tasks may still be running when serve returns: end the
  // process without running static destructors underneath them.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
