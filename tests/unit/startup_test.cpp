// The host's reading of the command line and of the configuration file, before the program
// starts: which word is the line, a profile, or still the program's own; what a profile adds.
#include "machine/host/startup/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A directory with one of each kind of thing a word may name.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    dir_ = fs::temp_directory_path() / ("korimena_startup_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "DIAL.MAC") << "EOT\n";
    std::ofstream(dir_ / "lab") << "* a macro file that happens to share a profile's name\n";
    mkfifo((dir_ / "fifo").c_str(), 0600);
    fs::create_symlink("/dev/null", dir_ / "null");          // a character device
    fs::create_symlink("/dev/pts/99999", dir_ / "ttyV0");    // socat's link, socat not there
    fs::create_symlink("/dev/null", dir_ / "sub" / "ttyS");  // only in the profile's directory
    config_ = read_config_text(
        "[bench]\n"
        "wire = /dev/ttyUSB7\n"
        "speed = 115200\n"
        "line = 2\n"
        "log = bench.log\n"
        "names = utf8\n"
        "zmodem = manual\n"
        "terminal = vt100\n"
        "flow = rtscts\n"
        "times = on\n"
        "cast = ~/session.cast\n"
        "[inside]\n"
        "directory = " +
            (dir_ / "sub").string() +
            "\n"
            "[plain]\n"
            "names = sjis\n"
            "zmodem = auto\n"
            "times = off\n",
        "config");
  }
  ~StartupTest() override { fs::remove_all(dir_); }

  StartupPlan plan(std::vector<std::string> words, const ConfigFile* config = nullptr) {
    words.insert(words.begin(), "korimena");
    return plan_startup(words, config != nullptr ? *config : config_, dir_.string());
  }

  fs::path dir_;
  ConfigFile config_;
};

TEST_F(StartupTest, EachWordIsTheLineAProfileOrTheProgramsOwn) {
  using W = std::vector<std::string>;
  const struct {
    W words;
    W program;  // the program's words after its name
    int line;
    const char* wire;
  } cases[] = {
      {{}, {}, 1, ""},
      // The line: a device, one not plugged in yet, a device's link, a wire.
      {{"/dev/null"}, {}, 1, "/dev/null"},
      {{"/dev/ttyUSB0"}, {}, 1, "/dev/ttyUSB0"},
      {{"/dev/serial/by-id/usb-X-if00-port0"}, {}, 1, "/dev/serial/by-id/usb-X-if00-port0"},
      {{"null"}, {}, 1, "null"},
      {{"ttyV0"}, {}, 1, "ttyV0"},
      {{"pty"}, {}, 1, "pty"},
      {{"tcp:lab:2000", "/p:0"}, {"/p:0"}, 0, "tcp:lab:2000"},
      {{"/P:5", "listen:7000"}, {"/P:5"}, 5, "listen:7000"},
      {{"exec:sb --ymodem x.bin"}, {}, 1, "exec:sb --ymodem x.bin"},
      {{"telnet:h:23", "rfc2217:h:24"}, {}, 1, ""},  // two lines: refused (see below)
      {{"-P:3", "/dev/ttyS0", "/P:abc"}, {"-P:3", "/P:abc"}, 0, "/dev/ttyS0"},
      {{"/P:33", "pty"}, {"/P:33"}, 1, "pty"},
      // The program's own, as before: options, files, FIFOs, directories, unknown names.
      {{"DIAL.MAC"}, {"DIAL.MAC"}, 1, ""},
      {{"fifo"}, {"fifo"}, 1, ""},
      {{"sub"}, {"sub"}, 1, ""},
      {{"nosuch.mac"}, {"nosuch.mac"}, 1, ""},
      {{"/nosuch/DIAL.MAC"}, {"/nosuch/DIAL.MAC"}, 1, ""},
      {{"-l", "x.log"}, {"-l", "x.log"}, 1, ""},
      {{"/L:a.log", "/B:4800", "/P:3", "DIAL.MAC", "/dev/null"},
       {"/L:a.log", "/B:4800", "/P:3", "DIAL.MAC"},
       3,
       "/dev/null"},
      {{"--version"}, {"--version"}, 1, ""},
      {{"lab"}, {"lab"}, 1, ""},  // a file here, though a profile had the name
      // A profile: its words first, so that the user's come later and win.
      {{"bench"}, {"/B:115200", "/P:2", "/L:bench.log"}, 2, "/dev/ttyUSB7"},
      {{"bench", "/B:300", "/P:4"},
       {"/B:115200", "/P:2", "/L:bench.log", "/B:300", "/P:4"},
       4,
       "/dev/ttyUSB7"},
      {{"/dev/ttyS3", "bench"}, {"/B:115200", "/P:2", "/L:bench.log"}, 2, "/dev/ttyS3"},
      // Its directory is where the rest is looked at.
      {{"inside", "ttyS"}, {}, 1, "ttyS"},
      {{"ttyS"}, {"ttyS"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += "[" + w + "] ";
    SCOPED_TRACE(shown);
    StartupPlan p = plan(c.words);
    if (c.words.size() == 2 && c.words[0] == "telnet:h:23") {
      EXPECT_EQ(p.action, StartupPlan::Action::REFUSED);
      EXPECT_EQ(p.exit_status, 1);
      ASSERT_EQ(p.notices.size(), 1u);
      EXPECT_EQ(p.notices[0],
                "rfc2217:h:24: 回線は一つしか指定できません (telnet:h:23 があります)");
      continue;
    }
    EXPECT_EQ(p.action, StartupPlan::Action::RUN);
    W program(p.words.begin() + 1, p.words.end());
    EXPECT_EQ(p.words.front(), "korimena");
    EXPECT_EQ(program, c.program);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.wire, c.wire);
  }
}

TEST_F(StartupTest, AnExistingFileNamedLikeAWireStaysTheMacroFile) {
  std::ofstream(dir_ / "pty") << "EOT\n";
  StartupPlan p = plan({"pty"});
  EXPECT_EQ(p.wire, "");
  EXPECT_EQ(p.words, (std::vector<std::string>{"korimena", "pty"}));
}

TEST_F(StartupTest, ListAndHelpEndTheRunBeforeTheProgram) {
  EXPECT_EQ(plan({"--list"}).action, StartupPlan::Action::LIST);
  EXPECT_EQ(plan({"/dev/null", "--help"}).action, StartupPlan::Action::HELP);
  EXPECT_EQ(plan({"--help", "--list"}).action, StartupPlan::Action::LIST);
  EXPECT_EQ(plan({"bench", "inside"}).action, StartupPlan::Action::REFUSED);
}

TEST_F(StartupTest, AProfileSetsTheEnvironmentTheDirectoryAndTheFlow) {
  StartupPlan bench = plan({"bench"});
  ASSERT_EQ(bench.environment.size(), 5u);
  EXPECT_EQ(bench.environment[0].name, "KORIMENA_NAMES");
  EXPECT_EQ(bench.environment[0].value, "utf8");
  EXPECT_FALSE(bench.environment[0].unset);
  EXPECT_EQ(bench.environment[1].name, "KORIMENA_ZMODEM");
  EXPECT_FALSE(bench.environment[1].unset);
  EXPECT_EQ(bench.environment[2].name, "KORIMENA_TERMINAL_TYPE");
  EXPECT_EQ(bench.environment[2].value, "vt100");
  EXPECT_EQ(bench.environment[3].name, "KORIMENA_TIMES");
  EXPECT_FALSE(bench.environment[3].unset);
  EXPECT_EQ(bench.environment[4].name, "KORIMENA_CAST");
  EXPECT_EQ(bench.environment[4].value.substr(0, 1) == "~", std::getenv("HOME") == nullptr);
  EXPECT_TRUE(bench.options.rts_cts);
  EXPECT_TRUE(bench.notices.empty());
  // The profile's choice wins over the environment's, both ways.
  StartupPlan plain = plan({"plain"});
  ASSERT_EQ(plain.environment.size(), 3u);
  EXPECT_TRUE(plain.environment[0].unset);
  EXPECT_TRUE(plain.environment[1].unset);
  EXPECT_TRUE(plain.environment[2].unset);
  // Line 0's RTS and CTS are the program's own.
  StartupPlan port = plan({"bench", "/P:0"});
  EXPECT_FALSE(port.options.rts_cts);
  ASSERT_EQ(port.notices.size(), 1u);
  EXPECT_NE(port.notices[0].find("flow = rtscts"), std::string::npos);
  EXPECT_EQ(plan({"inside"}).directory, (dir_ / "sub").string());
}

TEST_F(StartupTest, TheDefaultSectionAppliesToEveryRunUnderTheProfileNamed) {
  ConfigFile config = read_config_text(
      "[default]\nspeed = 9600\nwire = pty\nlog = ~/logs/all.log\n[fast]\nspeed = 38400\n", "c");
  const char* home = std::getenv("HOME");
  std::string log = std::string(home != nullptr ? home : "") + "/logs/all.log";
  StartupPlan plain = plan({}, &config);
  EXPECT_EQ(plain.words, (std::vector<std::string>{"korimena", "/B:9600", "/L:" + log}));
  EXPECT_EQ(plain.wire, "pty");
  StartupPlan fast = plan({"fast", "/B:1200"}, &config);
  EXPECT_EQ(fast.words, (std::vector<std::string>{"korimena", "/B:38400", "/L:" + log, "/B:1200"}));
  EXPECT_EQ(plan({"/dev/null"}, &config).wire, "/dev/null");
}

TEST(ConfigFile, ReadsProfilesAndReportsEachBadLineWithItsFileAndNumber) {
  ConfigFile c = read_config_text(
      "# a comment\n"  // 1
      "wire = pty\n"   // 2: before any profile
      "[lab]\n"        // 3
      "  wire =  rfc2217:lab:2000  \n"
      "; another comment\n"  // 5
      "speed = fast\n"       // 6
      "line = 33\n"          // 7
      "colour = red\n"       // 8
      "log = \" spaced.log \"\n"
      "just words\n"  // 10
      "\n"
      "[bad name]\n"   // 12
      "speed = 300\n"  // 13: no profile
      "[]\n"           // 14
      "[lab]\n"        // 15: the same profile again
      "speed = 9600\n"
      "flow = xon\n"  // 17
      "names = utf8\n",
      "/home/me/.config/korimena/config");
  ASSERT_EQ(c.profiles.size(), 1u);
  const Profile& lab = c.profiles.at("lab");
  EXPECT_EQ(lab.settings, (std::map<std::string, std::string>{{"wire", "rfc2217:lab:2000"},
                                                              {"log", " spaced.log "},
                                                              {"speed", "9600"},
                                                              {"names", "utf8"}}));
  const std::string f = "/home/me/.config/korimena/config:";
  EXPECT_EQ(c.problems, (std::vector<std::string>{
                            f + "2: どのプロファイルにも入らない設定です: wire = pty",
                            f + "6: speed の値が正しくありません: fast",
                            f + "7: line の値が正しくありません: 33",
                            f + "8: 知らない設定です: colour",
                            f + "10: 設定の行ではありません: just words",
                            f + "12: プロファイルの名前が読めません: [bad name]",
                            f + "13: どのプロファイルにも入らない設定です: speed = 300",
                            f + "14: プロファイルの名前が読めません: []",
                            f + "17: flow の値が正しくありません: xon",
                        }));
}

TEST(ConfigFile, ItsPlaceFollowsTheXdgRule) {
  EXPECT_EQ(config_file_path("/x/cfg", "/home/me"), "/x/cfg/korimena/config");
  EXPECT_EQ(config_file_path("relative", "/home/me"), "/home/me/.config/korimena/config");
  EXPECT_EQ(config_file_path(nullptr, "/home/me"), "/home/me/.config/korimena/config");
  EXPECT_EQ(config_file_path("", nullptr), "");
  // A file that is not there is no configuration, and no problem.
  ConfigFile none = read_config_file("/nonexistent-dir/korimena/config");
  EXPECT_TRUE(none.profiles.empty());
  EXPECT_TRUE(none.problems.empty());
}

}  // namespace
