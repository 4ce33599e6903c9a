// The PC-98 console's screen side on a host terminal: takes the program's Shift-JIS output
// and produces the bytes for the user's terminal.
//
// - Shift-JIS becomes UTF-8 (a lead byte at the end of one write waits for its trail byte),
//   or passes unchanged to a Shift-JIS terminal; line feed goes out as CR LF.
// - The PC-98 escapes are carried out: cursor moves, erase, insert and delete line,
//   attributes, save and restore, ESC D / E / M, ESC = and ESC *, the ESC[> modes (label line,
//   cursor), and ESC[6n, which stops feed() so the caller can answer it.
// - What the PC-98 would not act on (OSC, DCS and other strings, foreign private modes,
//   scroll regions, charset switches, resets) is dropped: a remote host cannot retitle,
//   resize or reprogram the user's terminal. Parameters are capped.
// - The PC-98's own characters come from its character table (pc98_chars.h): its half-width
//   two-byte codes, its box drawing, and graph mode (ESC ) 3 on, ESC ) 0 off), in which the
//   bytes 80h-9Fh and E0h-FFh are graphic characters instead of the first bytes of kanji.
// - The cursor is tracked by the PC-98's columns, for the report when the terminal cannot
//   give one. A character of East Asian ambiguous width may take one column or two on the
//   user's terminal: after one, what follows is put at the tracked column (CHA), so the rest
//   of the line stays where the PC-98 puts it.
//
// screen_driver.cpp parses, screen_csi.cpp carries out the control sequences; screen_tracking.cpp
// keeps the screen (size, label line, cursor).
// - With the label line shown the last host row is reserved (scroll region above it) and
//   shows the labels of F1 to F10 from the current key definitions.
//
// Pure: bytes in, bytes out (output()); no descriptors, so tests and fuzzers drive it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/host/terminal/pc98_chars.h"
#include "machine/key_layout.h"

// How the user's terminal draws characters of East Asian ambiguous width, when known.
enum class AmbiguousWidth { UNKNOWN, NARROW, WIDE };

enum class ScreenCharset {
  UTF8,  // convert Shift-JIS to UTF-8
  SJIS,  // the terminal shows Shift-JIS itself
  RAW,   // bytes pass unchanged, foreign escapes too (KORIMENA_CONSOLE=raw)
};

class ScreenDriver {
 public:
  // `terminal`: the output is a terminal, so the label line and scroll region are drawn.
  ScreenDriver(ScreenCharset charset, bool terminal);

  // Host size in rows and columns; redraws the scroll region and label line when shown.
  void set_size(int rows, int cols);
  // The current definitions (386 bytes), whose labels the label line shows; redraws it.
  void set_definitions(const uint8_t* table);

  // Takes program output. Stops right after an ESC[6n (see take_cursor_query) and returns
  // the number of bytes taken.
  size_t feed(const uint8_t* bytes, size_t n);
  // True once after feed() stopped at an ESC[6n.
  bool take_cursor_query();

  // What the terminal was found to do with ambiguous characters (replay asks it). Unknown,
  // a two-column one has its second column filled first (the line going on to the right of
  // a box piece, else a blank) and each one is followed by a placing of the cursor; known,
  // only what the terminal draws in another width than the PC-98: a two-column one drawn
  // narrow gets its second column filled, a one-column one drawn wide has what follows
  // placed.
  void set_ambiguous_width(AmbiguousWidth w) { ambiguous_width_ = w; }

  // A line of host text (UTF-8) on a line of its own.
  void host_line(const char* utf8);

  // Bytes for the terminal, in order; the caller writes and clears them.
  std::string& output() { return out_; }

  int text_rows() const { return label_shown_ && rows_ > 1 ? rows_ - 1 : rows_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool label_shown() const { return label_shown_; }
  bool graph_mode() const { return graph_mode_; }
  // Not inside a control sequence or a two-byte character.
  bool between_characters() const { return state_ == State::GROUND && lead_ == 0; }
  // Tracked cursor, from 0, in the text area.
  int row() const { return row_; }
  int col() const { return col_; }

  // The PC-98 form of a cursor report, ESC [ rr ; cc R, from the tracked position.
  std::string cursor_report() const;
  // The same for a position the terminal reported (from 1); the tracking follows it.
  std::string cursor_report_from_terminal(int host_row, int host_col);

  // What puts the user's terminal back: full scroll region, label row erased, attributes
  // reset, cursor shown. Empty when the output is not a terminal.
  std::string restore_sequence() const;

 private:
  enum class State { GROUND, ESC, CSI, STRING, STRING_ESC, ESC_SKIP, ESC_EQ_ROW, ESC_EQ_COL };
  static constexpr int MAX_PARAMS = 16;
  static constexpr int PARAM_CAP = 9999;
  static constexpr size_t SEQ_CAP = 64;  // raw mode keeps a foreign sequence up to this

  void ground(uint8_t b);
  void printable_run(const uint8_t* bytes, size_t n);
  void high_byte(uint8_t b);
  void single_byte(uint8_t b);
  void double_byte(uint8_t lead, uint8_t trail);
  void put_glyph(const ConsoleGlyph& g);
  void escape(uint8_t b);
  void csi(uint8_t b);
  void csi_dispatch(uint8_t final);
  void pc98_modes(uint8_t final);
  void csi_cursor_up(uint8_t final);
  void csi_cursor_down(uint8_t final);
  void csi_cursor_right(uint8_t final);
  void csi_cursor_left(uint8_t final);
  void csi_cursor_to(uint8_t final);
  void csi_erase_display(uint8_t final);
  void csi_erase_line(uint8_t final);
  void csi_lines(uint8_t final);
  void csi_attributes(uint8_t final);
  void csi_save_cursor(uint8_t final);
  void csi_restore_cursor(uint8_t final);
  void csi_report(uint8_t final);
  struct CsiFunction {
    uint8_t final;
    void (ScreenDriver::*run)(uint8_t final);
  };
  static const CsiFunction CSI_FUNCTIONS[];
  void sgr();
  bool control(uint8_t b);
  void pass_foreign();

  int put_cells(int width, bool* wrapped);
  int place(int width, bool ambiguous);
  void settle_column();
  void column_to(int col);
  void line_feed();
  void reverse_line_feed();
  void cursor_to(int row, int col);  // from 0, clamped; emits CUP
  void erase_screen_below(int mode);
  void draw_labels();
  void show_labels();
  void hide_labels();
  void set_region();
  void append_sjis_text(const uint8_t* bytes, size_t n);
  int param(int i, int fallback) const;

  ScreenCharset charset_;
  bool terminal_;
  bool positioning_;  // a UTF-8 terminal: the column is put right after ambiguous characters
  AmbiguousWidth ambiguous_width_ = AmbiguousWidth::UNKNOWN;
  int rows_ = 25, cols_ = 80;
  bool label_shown_ = false;
  uint8_t labels_[10][KEY_LABEL_SIZE];
  bool has_label_[10] = {};

  State state_ = State::GROUND;
  uint8_t lead_ = 0;  // a Shift-JIS lead byte waiting for its trail byte
  char private_ = 0;
  bool intermediate_ = false;
  bool foreign_param_ = false;  // ':' sub-parameters or an out-of-place marker
  int params_[MAX_PARAMS];
  int nparams_ = 0;
  bool string_bel_ends_ = false;
  std::string seq_;  // the sequence so far, for raw mode
  bool cursor_query_ = false;

  int row_ = 0, col_ = 0;
  bool wrap_pending_ = false;
  bool graph_mode_ = false;
  bool after_cr_ = false;  // the byte before was a carriage return
  // The terminal's column may differ from the tracked one (after an ambiguous character).
  bool column_unsure_ = false;
  int saved_row_ = 0, saved_col_ = 0;
  // The terminal's saved-cursor slot was used to draw the label line after the program
  // saved its position: the program's ESC[u is then carried out from the tracking.
  bool save_slot_used_ = false;
  int eq_row_ = 0;

  std::string out_;
};

// For the driver's two files: a value held within bounds, a number written as its digits.
namespace console_detail {
inline int clamp(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}
inline void append_number(std::string* out, int v) {
  *out += std::to_string(v);
}
}  // namespace console_detail
