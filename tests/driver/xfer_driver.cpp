// Runs one file transfer of the program on line 1 of the host machine through the program's
// own starters (temporary name, stored name, NAME.part, the end of a YMODEM batch, the line
// that tells how it ended on standard output), so the end-to-end tests and the benchmarks can
// put it against lrzsz without the menus:
//
//   KORIMENA_LINE1=exec:"sx file" korimena_xfer_driver xmodem-receive OUT
//   korimena_xfer_driver xmodem-send PATH
//   korimena_xfer_driver ymodem-send PATH            a batch of one file
//   korimena_xfer_driver ymodem-receive DIR          one file into DIR/name
//   korimena_xfer_driver ymodem-receive-batch DIR    the sender's whole batch, as F5 takes it
//   korimena_xfer_driver tadro-receive DIR           a TADRO batch into DIR
//   korimena_xfer_driver zmodem-send PATH...         a ZMODEM batch of the files
//   korimena_xfer_driver zmodem-receive DIR          the sender's ZMODEM batch into DIR
//   korimena_xfer_driver --no-status MODE ARG...     the same without the status line (which
//                                                    is drawn only on a terminal anyway)
//
// The result goes to standard error as "result N" and is the exit status (modulo 256).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "line/line.h"
#include "machine/host/host_machine.h"
#include "machine/pc98/dos_names.h"
#include "shell/console/settings.h"
#include "shell/console/status_line.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "shell/menus/zmodem_starters.h"
#include "transfer/transfer.h"

namespace {

int16_t run(const std::string& mode, const char* arg, char** more, int more_count) {
  std::string dir = std::string(arg) + "/";
  if (mode == "zmodem-send") {
    std::vector<char*> names{const_cast<char*>(arg)};
    names.insert(names.end(), more, more + more_count);
    return start_zmodem_send(names.data(), static_cast<int>(names.size()), false);
  }
  if (mode == "zmodem-receive") return start_zmodem_receive(dir.c_str());
  if (mode == "xmodem-receive") return start_xmodem_receive(arg);
  if (mode == "xmodem-send") return start_xmodem_send(arg);
  if (mode == "ymodem-send") {
    int16_t r = start_ymodem_send(arg);
    start_ymodem_end_batch();
    return r;
  }
  if (mode == "ymodem-receive") return start_ymodem_receive(dir.c_str());
  if (mode == "ymodem-receive-batch") {
    int files = 0;
    int16_t r = start_ymodem_receive_batch(dir.c_str(), &files);
    std::fprintf(stderr, "files %d\n", files);
    return r;
  }
  if (mode == "tadro-receive") return start_tadro_receive(dir.c_str());
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return -2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--no-status") == 0) {
    status_line_enable(false);
    ++argv;
    --argc;
  }
  if (argc < 3 || (argc > 3 && std::strcmp(argv[1], "zmodem-send") != 0)) {
    std::fprintf(
        stderr,
        "usage: korimena_xfer_driver [--no-status] "
        "xmodem-receive|xmodem-send|ymodem-send|ymodem-receive|ymodem-receive-batch|tadro-receive|"
        "zmodem-receive ARG, or zmodem-send PATH...\n");
    return 2;
  }
  static HostMachine machine;
  set_the_machine(&machine);
  term_settings.line_number = 1;
  line_open();
  std::vector<char*> words = dos_words_of_host(argc, argv);  // in Shift-JIS, as the program's
  int16_t r = run(words[1], words[2], words.data() + 3, argc - 3);
  show_transfer_reports(true);
  // Whatever is still queued for the peer (the last ACK) goes out before the hang-up.
  line_receive_byte();
  line_close();
  std::fprintf(stderr, "result %d\n", r);
  program_exit(r & 0xFF);
}
