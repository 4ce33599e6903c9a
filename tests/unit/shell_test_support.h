// Helpers for tests of the shell: a fresh program state on a fresh fake machine.
#pragma once

#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "machine/sjis.h"
#include "shell/console/settings.h"

class ShellTest : public FakeMachineTest {
 protected:
  ShellTest() { term_settings = TermSettings{}; }

  // argv as the run-time library hands it: writable words.
  struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
      words.insert(words.begin(), "KORIMENA");
      for (std::string& s : words) argv.push_back(s.data());
      argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
  };

  static std::string sj(const char* utf8) { return sjis_from_utf8(utf8); }
  bool output_has(const char* utf8) const {
    return machine.output().find(sjis_from_utf8(utf8)) != std::string::npos;
  }
};
