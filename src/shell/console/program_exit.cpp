#include "shell/console/program_exit.h"

#include "machine/machine.h"
#include "shell/console/console_layer.h"

void quit_program(int status) {
  if (function_keys_installed()) restore_function_keys();
  con_printf("\n");
  program_exit(status);
}
