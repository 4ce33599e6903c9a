// The macro file reader and parser: the run loop, line classification and the text routines
// the commands share.
//
// The macro file stays open for the whole run and is read strictly line by line; its read
// position is the program counter, which GOTO and SWITCH move. It is read the way a DOS text
// stream reads (CR LF comes in as LF, the byte 1Ah ends the file), and in Shift-JIS: the
// machine hands a UTF-8 file over converted. Positions are plain byte offsets of what is read,
// for ftell and fseek.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int MACRO_LINE_SIZE = 81;

constexpr int16_t MACRO_NOTHING = 0;
constexpr int16_t MACRO_END_OF_FILE = 1;
constexpr int16_t MACRO_ERROR = -1;
constexpr int16_t MACRO_SEND = 2;
constexpr int16_t MACRO_WAIT = 3;
constexpr int16_t MACRO_SLEEP = 4;
constexpr int16_t MACRO_GOTO = 5;
constexpr int16_t MACRO_SWITCH = 6;
constexpr int16_t MACRO_CASE = 7;
constexpr int16_t MACRO_END = 8;
constexpr int16_t MACRO_EXIT = 9;
constexpr int16_t MACRO_EOT = 10;
constexpr int16_t MACRO_TIMEOUT = 11;
constexpr int16_t MACRO_TEXTS = 100;
constexpr int16_t MACRO_TADRO = 101;
constexpr int16_t MACRO_XMODEM = 102;
constexpr int16_t MACRO_YMODEM = 103;
constexpr int16_t MACRO_ZMODEM = 104;

extern std::FILE* macro_file;

int16_t macro_run(const char* path);
int16_t macro_step();
int16_t macro_read_line(char** argument);
char macro_skip_blanks(char** position);
// "a" to "z" as capitals; every other byte, a Shift-JIS one too, as it is.
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char macro_next_char(char** position);
int16_t macro_file_argument(char** position, char** name);
int16_t macro_match_prefix(const char* received, const char* pattern);
// The same test on the first `count` bytes of `received`, NUL bytes included.
int16_t macro_match_prefix(const char* received, int16_t count, const char* pattern);
int16_t macro_skip_to(int16_t code);

// Reads one line of the macro file as fgets would from a DOS text stream: at most size - 1
// characters, up to and including an LF. Returns nullptr at the end of the file.
char* macro_get_line(char* buffer, int size);
