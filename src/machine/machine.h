// What the program may ask of the machine it runs on: the PC-98 console and its
// function-key service, MS-DOS (keys, files, clock), the built-in RS-232C chips and their
// interrupt, the real-mode memory image and software interrupts into resident drivers.
//
// This folder is the program's whole view of the machine: the program folders include this
// header, the small headers beside it (key table layout, port addresses, board calls and
// speeds, control bytes, Shift-JIS texts, DOS times) and the C++ standard library, nothing of
// machine/'s subfolders or of the host; the build checks it. Every call here is a moment at
// which the machine may deliver a pending receive interrupt (but for the per-byte answers of a
// resident driver, see int_call), and every "nothing yet" answer counts towards the idle wait
// (see pc98/machine_core.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Segment:offset address in the 1 MiB memory image.
struct FarPtr {
  uint16_t offset = 0;
  uint16_t segment = 0;
};

// Registers handed to and returned from a software interrupt.
struct CpuRegs {
  uint8_t ah = 0, al = 0, bh = 0, bl = 0, ch = 0, cl = 0, dh = 0, dl = 0;
  uint16_t si = 0, di = 0, ds = 0, es = 0;
};

// ---- Console (PC-98 console driver, MS-DOS console input, INT DCh) ----

// Shift-JIS bytes to the console, as written by the program (LF is the driver's to expand).
void console_write(const char* bytes, size_t n);
bool dos_key_waiting();   // MS-DOS 0Bh
uint8_t dos_read_char();  // MS-DOS 08h: waits for a key, no echo
// INT DCh function-key service: function 0Ch reads, 0Dh writes definitions; key 0 = all keys
// (386 bytes, the layout of key_layout.h).
void bios_key_service(uint8_t function, uint16_t key, uint8_t* buffer);
int console_text_rows();     // rows of the text area: 24 on the PC-98 with the label line shown
int console_text_columns();  // columns of a row: 80 on the PC-98 (the host's screen may differ)
// Whether the console is a screen the program may draw on beside its text (the transfer's
// status line): false when the output goes to a pipe or a file, or unconverted
// (KORIMENA_CONSOLE=raw), where only the text itself makes sense.
bool console_is_screen();
// The host's own notices (a line lost, connected again) wait while held, and are shown when
// let go: a transfer's screen is erased when it ends, and a notice must outlive that.
void console_hold_notices(bool hold);

// ---- MS-DOS files and clock ----

constexpr uint8_t DOS_ATTR_ALL = 0x37;  // read-only, hidden, system, directory, archive
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr int DOS_ERROR_FILE_NOT_FOUND = 2;
constexpr int DOS_ERROR_ACCESS_DENIED = 5;
constexpr uint8_t DOS_OPEN_READ_WRITE_DENY_NONE = 0x42;

// File names are the program's: Shift-JIS, with "\" outside a character a directory separator
// as on DOS. The machine converts them to the host's names and back (see dos_names.h).

// MS-DOS function 63h, the lead bytes of double-byte characters, and the bytes that can
// follow one as its second: a 5Ch there is part of the character, no "\".
constexpr bool dos_is_lead_byte(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool dos_is_trail_byte(uint8_t b) {
  return b >= 0x40 && b <= 0xFC && b != 0x7F;
}
// Whether text[0] and text[1] make one double-byte character.
inline bool dos_is_double(const char* text) {
  return dos_is_lead_byte(static_cast<uint8_t>(text[0])) &&
         dos_is_trail_byte(static_cast<uint8_t>(text[1]));
}

struct DosFindData {
  char name[256];  // bare file name as the directory stores it, in Shift-JIS
  uint32_t size;
  uint16_t date;  // DOS date word of the last write
  uint16_t time;  // DOS time word of the last write
  uint8_t attributes;
};

// Broken-down time; month 1 to 12.
struct DosTime {
  int year, month, day, hour, minute, second;
};
// The fields of a file's DOS date and time words (seconds in steps of two), and the words of
// fields, packed as they come: nothing checks the ranges.
DosTime dos_time_fields(uint16_t date, uint16_t time);
void dos_time_words(const DosTime& t, uint16_t* date, uint16_t* time);

int dos_find_first(const char* path, uint8_t attributes, DosFindData* found);  // 0 or error
int dos_open(const char* path, uint8_t access, int* handle);                   // 3Dh
int dos_close(int handle);                                                     // 3Eh
int dos_get_file_time(int handle, uint16_t* date, uint16_t* time);             // 5700h
int dos_set_file_time(int handle, uint16_t date, uint16_t time);               // 5701h
// The same with the whole second of the minute (0 to 59) beside the words, which keep
// seconds in steps of two: a file's exact time both ways. The words are those of the calls
// above; the second given wins over theirs.
int dos_get_file_time_second(int handle, uint16_t* date, uint16_t* time, uint8_t* second);
int dos_set_file_time_second(int handle, uint16_t date, uint16_t time, uint8_t second);

// Files by name, as the run-time library's calls: every name the program hands the system
// passes through here. Failures set errno as the C library does.
std::FILE* dos_fopen(const char* path, const char* mode);
int dos_remove(const char* path);                      // 0, or -1
int dos_rename(const char* from, const char* to);      // replaces `to`; 0, or -1
int dos_rename_new(const char* from, const char* to);  // never replaces: -1 and EEXIST
// A new empty file, open for binary writing, for a received file that is to be named
// `final_path`: in its directory, under a hidden name that no finished file has (written to
// temp_path). The machine keeps the final name beside it until dos_forget_temp, so that a
// file a run killed outright left unnamed is found at the next start (dos_find_left_temp).
// nullptr when it cannot be made.
std::FILE* dos_create_temp(const char* final_path, char* temp_path, size_t size);
// The temporary file has been named or removed: what kept its final name goes too.
void dos_forget_temp(const char* temp_path);
// A temporary file in the current directory that a run which has ended left unnamed (one
// still being written by a running program is not found): its name, and the bare name it was
// to have (empty when that was not kept). 0, or -1 when there is none.
int dos_find_left_temp(char* temp_path, size_t size, char* final_name, size_t name_size);
// Shortens the last component of `path` so that, with `extra` more bytes after it, the file
// system takes it as a name: the extension is kept and the cut falls between characters (of
// the host's name, so a UTF-8 character stays whole). True when it was shortened.
bool dos_fit_name(char* path, size_t size, size_t extra);

// A macro file, open for reading as a DOS text stream. A file that is valid UTF-8 with some
// non-ASCII character is read as its Shift-JIS form, made once in memory; any other as it is.
// ftell, fseek and rewind count the bytes the program reads. nullptr, with errno, when it
// cannot be read (a directory cannot).
std::FILE* dos_open_macro(const char* path);
// One line of such a stream as fgets reads a DOS text stream: CR LF comes as LF, 1Ah ends the
// file; at most size - 1 bytes, up to and including an LF. nullptr at the end of the file.
char* dos_read_macro_line(char* buffer, int size, std::FILE* stream);

// Names that cross the line. A name a peer announced, as the program keeps names: UTF-8 with
// some non-ASCII character (a Linux peer's) converted; any other read as Shift-JIS, and each
// byte that makes no Shift-JIS character as "_". At most size - 1 bytes, never half a character.
void dos_name_from_peer(const char* announced, size_t n, char* out, size_t size);
// The name a header announces for a bare file name: Shift-JIS for PC-98 peers, or the host's
// own (UTF-8) name with KORIMENA_NAMES=utf8, for Linux peers. Cut as above.
void dos_name_for_peer(const char* name, char* out, size_t size);

int64_t dos_clock();  // calendar clock: whole seconds since 1970-01-01 00:00:00 UTC
// The same clock in milliseconds (as DOS 2Ch gives hundredths): dos_clock_ms() / 1000 ==
// dos_clock() at the same moment. For measuring and showing; waits keep the whole second. A
// poll loop that waits less than a second says when it wants to look again (dos_wake_by_ms).
int64_t dos_clock_ms();
// The machine's next idle wait ends by this moment of dos_clock_ms at the latest (once).
void dos_wake_by_ms(int64_t clock_ms);
// The program keeps one time zone: "TZ" when set, otherwise JST (UTC+9, no daylight saving).
void dos_reload_time_zone();
void dos_local_time(int64_t utc_seconds, DosTime* out);
int64_t dos_utc_from_local(const DosTime& local);

// ---- RS-232C hardware, interrupts, memory ----

uint8_t io_in(uint16_t port);
void io_out(uint16_t port, uint8_t value);
void cpu_disable_interrupts();
void cpu_enable_interrupts();

FarPtr int_get_vector(uint8_t number);
void int_set_vector(uint8_t number, FarPtr handler);
// The far address at which a handler of the program's own is entered.
FarPtr int_handler_address(void (*handler)());
// What the CPU's INT instruction finds, kept by the machine for each vector: the vector's four
// bytes when it last looked, and what to run while the vector still holds them. A resident
// driver called for every byte is run straight from here (its own slow paths touch the
// machine); everything else goes by the machine's full call, which touches it.
struct alignas(32) IntGate {  // a power of two: one shift finds a gate
  uint32_t vector_bytes;
  void (*run)(void* context, CpuRegs* regs);
  void* context;
};
extern IntGate* int_gates;               // 256, of the machine the program runs on
extern const uint8_t* int_vector_table;  // the image's first 1 KB
void int_call_full(uint8_t number, CpuRegs* regs);

// Software interrupt: runs whatever the vector of `number` points at; a vector that holds
// nothing known is not entered.
inline void int_call(uint8_t number, CpuRegs* regs) {
  uint32_t bytes;
  std::memcpy(&bytes, int_vector_table + 4 * size_t{number}, 4);
  const IntGate& gate = int_gates[number];
  if (bytes == gate.vector_bytes) [[likely]] {
    gate.run(gate.context, regs);
  } else {
    int_call_full(number, regs);
  }
}

uint8_t* mem_image();  // 1 MiB
inline uint32_t mem_linear(FarPtr p) {
  return (uint32_t(p.segment) << 4) + p.offset;
}
// Paragraph-aligned program data in the image; the address has offset 0.
FarPtr mem_alloc(uint32_t size);

// ---- The lines' wires ----

// What the host knows of a line's wire (line 0 the built-in port, 1 to 32 the board's
// channels): not opened; carrying bytes (or waiting for its first peer); lost and perhaps
// coming back (a device replugged, a peer that returns); gone for good with nothing left to
// receive (a command that ended); or it could not be opened.
enum class LineCondition : uint8_t { UNUSED, CONNECTED, LOST, GONE, FAILED };
LineCondition host_line_condition(int line);

// A change of a line the host told the user about, for a record of the session: the line
// lost, or connected (again). Its text is the notice as shown, in UTF-8.
struct HostLineEvent {
  int line;
  bool lost;
  int64_t clock_ms;  // on the clock of dos_clock_ms
  char text[160];
};
// Whether the user asked for a timing record beside the log (KORIMENA_TIMES=1, or a
// profile's "times = on"). Only then does the machine keep line events for the program.
bool host_timing_record_wanted();
// The oldest line event not taken yet; false when there is none.
bool host_take_line_event(HostLineEvent* event);

// ---- The way out ----

// Ends the program through the run-time library's normal exit.
[[noreturn]] void program_exit(int status);
// The program's normal shutdown, run when the host asks the program to end (SIGTERM, SIGHUP,
// SIGINT, the terminal gone). It must end with program_exit.
void program_set_shutdown(void (*shutdown)());
// While the program holds its shutdown (a transfer that must end its own way: the peer
// cancelled, what came kept), a request to end is not carried out at the next call: the
// program sees it through program_end_requested, as it sees ESC, ends what it does and lets
// go; the shutdown then runs at the next call.
void program_hold_shutdown(bool hold);
bool program_end_requested();
