// File names and texts between the program's world and the host's. The program's names are
// Shift-JIS, with "\" outside a character as a directory separator, as on DOS; the host's are
// UTF-8. Every name the program hands the host is converted here, and every name it gets back.
//
// A host name may hold bytes Shift-JIS cannot write: a character it lacks (é, 한) or bytes
// that are no UTF-8 at all. Each such byte is carried in the program's name as an escape, a
// user-defined Shift-JIS code of row F0h (F040h for byte 80h up to F0C0h for FFh), and turned
// back into the same byte on the way out, so every host name the program meets can be opened
// again under the name it was shown. Those codes stand for nothing else in names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Program name to host name: Shift-JIS characters in UTF-8, "\" outside characters as "/",
// escapes as the bytes they stand for, and bytes that make no Shift-JIS character as they are.
std::string host_name_of(const char* dos_name);
// Host name (or any host text) to program name: each character that Shift-JIS holds and gives
// back unchanged in Shift-JIS, every other byte as its escape.
std::string dos_name_of(const char* host_name, size_t n);
// A UTF-8 text (a macro file) in Shift-JIS: characters as typed text converts them, the
// keyboard's look-alikes included (WAVE DASH, YEN SIGN); the rest as escapes, so that a name
// in it still finds its file.
std::string dos_text_of_utf8(const char* utf8, size_t n);
// A name a peer announced, as the program keeps names: a name that is UTF-8 with some
// non-ASCII character (a Linux peer's) as dos_name_of makes it; any other read as Shift-JIS,
// each byte that makes no Shift-JIS character (or makes an escape) as "_".
std::string dos_name_of_peer(const char* announced, size_t n);
// The name a header announces for a program name: Shift-JIS for PC-98 peers, each character
// carried by escapes as one "_"; or with utf8 the host's own name, for Linux peers.
std::string peer_name_of(const char* dos_name, bool utf8);

// Valid UTF-8 with at least one byte above 7Fh (a byte order mark counts).
bool is_utf8_beyond_ascii(const char* text, size_t n);
// The length of the directory part of a program path: through its last "\" or "/" outside
// a double-byte character; 0 when it has none.
size_t dos_directory_length(const char* dos_path);
// The longest start of a Shift-JIS text, at most `room` bytes, that ends between characters.
size_t dos_fitting_length(const char* text, size_t n, size_t room);
// Copies the text, cut to fit `size` with its NUL as dos_fitting_length cuts.
void dos_copy_fitting(const std::string& text, char* out, size_t size);

// The command line as DOS hands it to a program: each host word as a program name.
std::vector<char*> dos_words_of_host(int argc, char** argv);
