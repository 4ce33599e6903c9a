// Files by name: the rename that never replaces and the hidden temporary file.
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "machine/machine.h"
#include "transfer_test_support.h"

namespace {

using DosFilesTest = TransferTest;
namespace fs = std::filesystem;

TEST_F(DosFilesTest, RenameNewNeverReplacesAnExistingFile) {
  write_file("from", "new");
  write_file("to", "old");
  errno = 0;
  EXPECT_EQ(dos_rename_new("from", "to"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(contents("to"), "old");
  EXPECT_EQ(contents("from"), "new");
  EXPECT_EQ(dos_rename_new("from", "free"), 0);
  EXPECT_EQ(contents("free"), "new");
  EXPECT_FALSE(exists("from"));
  // The replacing rename does replace.
  EXPECT_EQ(dos_rename("free", "to"), 0);
  EXPECT_EQ(contents("to"), "new");
}

TEST_F(DosFilesTest, TempFileIsHiddenNewAndBesideTheGivenPath) {
  fs::create_directory("in");
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    char temp[256];
    std::FILE* f = dos_create_temp("in/NAME.TXT", temp, sizeof temp);
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    fs::path p(temp);
    EXPECT_EQ(p.parent_path(), "in");
    EXPECT_EQ(p.filename().string()[0], '.');
    EXPECT_EQ(contents(temp), "x");
    names.insert(temp);
  }
  EXPECT_EQ(names.size(), 3u);
  char temp[256];
  std::FILE* here = dos_create_temp("NAME.TXT", temp, sizeof temp);
  ASSERT_NE(here, nullptr);
  std::fclose(here);
  EXPECT_EQ(fs::path(temp).parent_path(), "");
  errno = 0;
  EXPECT_EQ(dos_create_temp("nodir/NAME.TXT", temp, sizeof temp), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos_create_temp("in/NAME.TXT", temp, 8), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
