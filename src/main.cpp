// KORIMENA on Linux: the PC-98 program on the host machine.
#include "machine/host/host_machine.h"
#include "shell/session.h"

int main(int argc, char** argv) {
  static HostMachine machine;
  set_the_machine(&machine);
  korimena_main(argc, argv);
}
