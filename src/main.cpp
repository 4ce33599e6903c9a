// KORIMENA on Linux: the PC-98 program on the host machine.
#include "machine/host/host_machine.h"
#include "machine/host/replay/replay.h"
#include "machine/host/startup/startup.h"
#include "shell/session/session.h"

int main(int argc, char** argv) {
  if (replay_requested(argc, argv)) return replay_main(argc, argv);
  // The host's own words first (a device, a profile, --list), before the machine.
  StartupPlan plan = prepare_startup(argc, argv);
  static HostMachine machine;
  set_the_machine(&machine);
  apply_startup(plan, machine);
  std::vector<char*> words = program_words(plan);
  korimena_main(static_cast<int>(words.size()) - 1, words.data());
}
