// A fresh program on the fake machine with line 1 open, and macro files in a scratch directory.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake/fake_machine.h"
#include "line/line.h"
#include "machine/sjis.h"
#include "macro/macro.h"
#include "shell/console/settings.h"

class MacroTest : public FakeMachineTest {
 protected:
  MacroTest() {
    term_settings = TermSettings{};
    term_settings.line_number = 1;
    machine.hang_limit_seconds = 100000;
    static int serial = 0;
    dir = std::filesystem::temp_directory_path() /
          ("korimena_macro_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    line_open();
    machine.clear_output();
  }
  ~MacroTest() override {
    if (macro_file != nullptr) {
      std::fclose(macro_file);
      macro_file = nullptr;
    }
    if (line_is_open()) line_close();
    std::filesystem::remove_all(dir);
  }

  std::string write_file(const std::string& name, const std::string& contents) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // Runs a macro file holding `contents`.
  int16_t run(const std::string& contents) {
    return macro_run(write_file("TEST.MAC", contents).c_str());
  }
  // Opens a macro file for the reader's own routines.
  void open(const std::string& contents) {
    macro_file = std::fopen(write_file("TEST.MAC", contents).c_str(), "rb");
  }

  MemoryLine& line() { return machine.line(1); }
  bool output_has(const char* utf8) const {
    return machine.output().find(sjis_from_utf8(utf8)) != std::string::npos;
  }
  bool ended() const { return output_has("\n\nマクロが終了しました。\n"); }
  bool stopped() const { return output_has("\nマクロを中断しました。\n"); }

  std::filesystem::path dir;
};

// The same macro text with CR LF line ends, as DOS editors write it.
inline std::string dos_lines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
