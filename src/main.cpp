#include "cmd/root.h"
#include "cmd/workers.h"

int main(int argc, char** argv) {
  lark::cmd::sizeWorkers();
  lark::cmd::Execute(argc, argv);
  return 0;
}
