// File names between the program (Shift-JIS, "\" a separator) and the host (UTF-8): the
// conversion both ways, the rule for names peers announce, the names headers announce, and
// the DOS file calls on files with Japanese names.
#include "machine/pc98/dos_names.h"

#include <cstdlib>
#include <string>

#include "machine/machine.h"
#include "machine/sjis.h"
#include "transfer_test_support.h"

namespace {

std::string sj(const char* utf8) {
  return sjis_from_utf8(utf8);
}

std::string host(const std::string& dos) {
  return host_name_of(dos.c_str());
}

std::string program(const std::string& host_name) {
  return dos_name_of(host_name.data(), host_name.size());
}

// Escapes of the host bytes: é is C3h A9h, WAVE DASH E3h 80h 9Ch.
const std::string E_ACUTE = "\xF0\x84\xF0\x69";
const std::string WAVE_DASH = "\xF0\xA4\xF0\x40\xF0\x5C";

// Every host name comes back from its program form byte for byte, whatever it holds.
TEST(DosNames, HostNamesComeBackFromTheProgramsFormUnchanged) {
  struct Case {
    const char* what;
    std::string host_name;
    std::string dos_name;
  } cases[] = {
      {"ascii", "readme.txt", "readme.txt"},
      {"kanji and kana", "日本語ファイル.txt", sj("日本語ファイル.txt")},
      {"second bytes 5Ch", "ソ表.txt", "\x83\x5c\x95\x5c.txt"},
      {"half-width katakana", "ｱｲｳ.txt", "\xb1\xb2\xb3.txt"},
      {"no Shift-JIS form", "café.txt", "caf" + E_ACUTE + ".txt"},
      {"not UTF-8", "\xff\xfe\x80\xbf.bin", "\xF0\xC0\xF0\xBF\xF0\x40\xF0\x80.bin"},
      // The keyboard types 〜 as 8160h, whose own character is U+FF5E: a name keeps its own.
      {"look-alike of 8160h", "〜.txt", WAVE_DASH + ".txt"},
      {"yen sign is no backslash", "¥.txt", "\xF0\x83\xF0\x65.txt"},
      {"private use of the escapes' row", "\xEE\x80\x80.txt", "\xF0\xAF\xF0\x40\xF0\x40.txt"},
      {"hangul", "한", "\xF0\xAE\xF0\x55\xF0\x5C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(program(c.host_name), c.dos_name);
    EXPECT_EQ(host(c.dos_name), c.host_name);
  }
}

TEST(DosNames, ProgramNamesReachTheHostWithSlashesAndUnknownBytesAsTheyAre) {
  struct Case {
    const char* what;
    std::string dos_name;
    std::string host_name;
  } cases[] = {
      {"separators", "DIR\\SUB\\A.TXT", "DIR/SUB/A.TXT"},
      {"5Ch inside characters", sj("ソ\\表\\ソ.txt"), "ソ/表/ソ.txt"},
      {"a lead byte at the end", "AB\x83", "AB\x83"},
      {"a code with no character", "\x85\x40", "\x85\x40"},
      {"5Ch after a code with no character", "\x85\x5c", "\x85\x5c"},
      {"a lead byte before a separator", "\x83/x", "\x83/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host(c.dos_name), c.host_name);
  }
}

TEST(DosNames, AnnouncedNamesAreUtf8FromLinuxPeersAndShiftJisOtherwise) {
  struct Case {
    const char* what;
    std::string announced;
    std::string dos_name;
  } cases[] = {
      {"ascii", "plain.txt", "plain.txt"},
      {"UTF-8", "dir/日本語.txt", sj("dir/日本語.txt")},
      {"UTF-8 without a Shift-JIS form", "café.txt", "caf" + E_ACUTE + ".txt"},
      {"Shift-JIS", sj("日本語.txt"), sj("日本語.txt")},
      {"Shift-JIS second bytes 5Ch", "\x83\x5c\x95\x5c", "\x83\x5c\x95\x5c"},
      {"half-width katakana", "\xb1\xb2\xb3", "\xb1\xb2\xb3"},
      {"bytes of neither", "\x80x\xa0y\xfd", "_x_y_"},
      {"a code with no character keeps its 5Ch from being a separator", "\x85\x5c.txt", "__.txt"},
      {"an escape code", "\xF0\x40.txt", "__.txt"},
      {"a lead byte at the end", "a\x83", "a_"},
      {"an overlong slash is no slash", "\xc0\xaf", "\xc0\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dos_name_of_peer(c.announced.data(), c.announced.size()), c.dos_name);
  }
}

TEST(DosNames, HeadersAnnounceShiftJisOrTheHostsOwnName) {
  struct Case {
    const char* what;
    std::string dos_name;
    std::string shift_jis, utf8;
  } cases[] = {
      {"ascii", "a.txt", "a.txt", "a.txt"},
      {"kanji", sj("日本語.txt"), sj("日本語.txt"), "日本語.txt"},
      {"second bytes 5Ch", "\x83\x5c", "\x83\x5c", "ソ"},
      {"an escaped character is one _", "caf" + E_ACUTE + ".txt", "caf_.txt", "café.txt"},
      {"escaped bytes that are no UTF-8", "\xF0\xC0\xF0\xBF.bin", "__.bin", "\xff\xfe.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(peer_name_of(c.dos_name.c_str(), false), c.shift_jis);
    EXPECT_EQ(peer_name_of(c.dos_name.c_str(), true), c.utf8);
  }
}

TEST(DosNames, Utf8BeyondAsciiIsToldFromShiftJisAndAscii) {
  EXPECT_TRUE(is_utf8_beyond_ascii("日本", 6));
  EXPECT_TRUE(is_utf8_beyond_ascii("\xEF\xBB\xBFSEND", 7));
  EXPECT_FALSE(is_utf8_beyond_ascii("SEND", 4));
  std::string sjis = sj("日本");
  EXPECT_FALSE(is_utf8_beyond_ascii(sjis.data(), sjis.size()));
  EXPECT_FALSE(is_utf8_beyond_ascii("\xE6\x97", 2));          // cut short
  EXPECT_FALSE(is_utf8_beyond_ascii("\xED\xA0\x80", 3));      // a surrogate
  EXPECT_FALSE(is_utf8_beyond_ascii("\xE6\x97\xA5\xB1", 4));  // then a stray byte
}

// ---- the DOS calls on host files with Japanese names ----

class DosNamedFilesTest : public TransferTest {};

TEST_F(DosNamedFilesTest, EveryCallFindsTheUtf8NamedFile) {
  std::filesystem::create_directory("表");
  write_file("表/ソ.txt", "x");
  std::string path = sj("表\\ソ.txt");

  DosFindData found{};
  ASSERT_EQ(dos_find_first(path.c_str(), DOS_ATTR_ALL, &found), 0);
  EXPECT_EQ(std::string(found.name), sj("ソ.txt"));
  EXPECT_EQ(found.size, 1u);

  std::FILE* f = dos_fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'x');
  std::fclose(f);

  EXPECT_EQ(stamp_file_from_utc(path.c_str(), 800000000), 0);
  EXPECT_EQ(mtime_utc("表/ソ.txt"), 800000000);

  char temp[256];
  std::FILE* t = dos_create_temp(sj("表\\新しい.txt").c_str(), temp, sizeof temp);
  ASSERT_NE(t, nullptr);
  std::fclose(t);
  EXPECT_EQ(std::string(temp).rfind(sj("表\\"), 0), 0u) << temp;
  EXPECT_EQ(dos_rename_new(temp, sj("表\\新しい.txt").c_str()), 0);
  EXPECT_TRUE(exists("表/新しい.txt"));
  EXPECT_EQ(dos_rename_new(sj("表\\新しい.txt").c_str(), path.c_str()), -1);  // never replaces
  EXPECT_EQ(dos_rename(sj("表\\新しい.txt").c_str(), sj("表\\古い.txt").c_str()), 0);
  EXPECT_EQ(dos_remove(sj("表\\古い.txt").c_str()), 0);
  EXPECT_FALSE(exists("表/古い.txt"));
  EXPECT_EQ(names(), (std::set<std::string>{"表"}));
}

TEST_F(DosNamedFilesTest, ANameWithoutShiftJisFormIsStoredAsAnnouncedAndFoundAgain) {
  char name[256];
  dos_name_from_peer("café.txt", 9, name, sizeof name);
  std::FILE* f = dos_fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(names(), (std::set<std::string>{"café.txt"}));
  DosFindData found{};
  ASSERT_EQ(dos_find_first(name, DOS_ATTR_ALL, &found), 0);
  EXPECT_STREQ(found.name, name);
}

TEST_F(DosNamedFilesTest, NamesAreCutBetweenCharacters) {
  char out[6];
  // 5 bytes of room: "ab" and one character, not half of the second.
  dos_name_from_peer("ab日本", 8, out, sizeof out);
  EXPECT_EQ(std::string(out), "ab" + sj("日"));
  setenv("KORIMENA_NAMES", "utf8", 1);
  dos_name_for_peer(sj("日本").c_str(), out, sizeof out);
  unsetenv("KORIMENA_NAMES");
  EXPECT_EQ(std::string(out), "日");
}

}  // namespace
