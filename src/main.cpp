// KORIMENA on Linux: the PC-98 program on the host machine.
#include "machine/host/host_machine.h"
#include "machine/host/replay/replay.h"
#include "machine/pc98/dos_names.h"
#include "shell/session/session.h"

int main(int argc, char** argv) {
  if (replay_requested(argc, argv)) return replay_main(argc, argv);
  static HostMachine machine;
  set_the_machine(&machine);
  // The words reach the program as DOS hands them over: in Shift-JIS.
  std::vector<char*> words = dos_words_of_host(argc, argv);
  korimena_main(argc, words.data());
}
