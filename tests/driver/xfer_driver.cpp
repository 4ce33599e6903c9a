// Runs one file-transfer call of the program on line 1 of the host machine, so the end-to-end
// tests and the benchmarks can put it against lrzsz without the menus:
//
//   KORIMENA_LINE1=exec:"sx file" korimena_xfer_driver xmodem-receive OUT
//   korimena_xfer_driver xmodem-send PATH
//   korimena_xfer_driver ymodem-send PATH            (cancels after a failure, as the starter)
//   korimena_xfer_driver ymodem-receive DIR          header, create DIR/name, data, close, stamp
//   korimena_xfer_driver ymodem-receive-batch DIR    the same until a header call gives no file
//
// and, through the program's own starters (temporary name, stored name, NAME.part, the end of
// a YMODEM batch), with the line that tells how the transfer ended on standard output:
//
//   korimena_xfer_driver start-xmodem-receive PATH | start-ymodem-receive DIR
//                        | start-tadro-receive DIR | start-ymodem-send PATH
//
// The result goes to standard error as "result N" and is the exit status (modulo 256).
#include <cstdio>
#include <cstring>
#include <string>

#include "line/line.h"
#include "machine/dos_names.h"
#include "machine/host/host_machine.h"
#include "shell/menus.h"
#include "shell/settings.h"
#include "shell/transfer_report.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"

namespace {

// One file as the YMODEM receive starter takes it; the header's result when there was none.
int16_t receive_one(const std::string& dir) {
  int16_t r = ymodem_receive_header();
  if (r != XFER_DONE) return r;
  const TransferFileInfo& f = transfer_state.file_info;
  std::string path = dir + "/" + f.name;
  std::FILE* file = dos_fopen(path.c_str(), "wb");
  if (file == nullptr) {
    ymodem_cancel();
    return XFER_FAILED;
  }
  r = ymodem_receive_file(file);
  if (r != XFER_DONE) ymodem_cancel();
  std::fclose(file);
  stamp_file_from_utc(path.c_str(), f.mtime);
  return r;
}

// One transfer through its starter, as the menus run it; the starter's result.
int16_t start(const std::string& mode, const char* arg) {
  std::string dir = std::string(arg) + "/";
  int16_t r = -2;
  if (mode == "start-xmodem-receive") r = start_xmodem_receive(arg);
  if (mode == "start-ymodem-receive") r = start_ymodem_receive(dir.c_str());
  if (mode == "start-tadro-receive") r = start_tadro_receive(dir.c_str());
  if (mode == "start-ymodem-send") {
    r = start_ymodem_send(arg);
    start_ymodem_end_batch();
  }
  show_transfer_reports(true);
  return r;
}

int16_t run(const std::string& mode, const char* arg) {
  if (mode.rfind("start-", 0) == 0) return start(mode, arg);
  if (mode == "xmodem-receive") return xmodem_receive(arg);
  if (mode == "xmodem-send") return xmodem_send(arg);
  transfer_begin();
  if (mode == "ymodem-send") {
    int16_t r = ymodem_send_file(arg);
    if (r != 0) ymodem_cancel();
    return r;
  }
  if (mode == "ymodem-receive") return receive_one(arg);
  if (mode == "ymodem-receive-batch") {
    int16_t r;
    int files = 0;
    while ((r = receive_one(arg)) == XFER_DONE) {
      ++files;
      transfer_begin();
    }
    std::fprintf(stderr, "files %d\n", files);
    return r;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return -2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(
        stderr,
        "usage: korimena_xfer_driver "
        "xmodem-receive|xmodem-send|ymodem-send|ymodem-receive|ymodem-receive-batch ARG\n");
    return 2;
  }
  static HostMachine machine;
  set_the_machine(&machine);
  term_settings.line_number = 1;
  line_open();
  std::vector<char*> words = dos_words_of_host(argc, argv);  // in Shift-JIS, as the program's
  int16_t r = run(words[1], words[2]);
  // Whatever is still queued for the peer (the last ACK) goes out before the hang-up.
  line_receive_byte();
  line_close();
  std::fprintf(stderr, "result %d\n", r);
  program_exit(r & 0xFF);
}
