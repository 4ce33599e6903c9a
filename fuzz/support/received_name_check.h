// The rule for a name a peer announced, checked independently of the program's own tables
// (the C library's iconv tells which Shift-JIS codes are characters), for the header fuzzers.
#pragma once

#include <string>

// Checks the name the receiver kept for an announced name field (the bytes of the field,
// control bytes already "_" where the protocol replaces them first): a bare name of whole
// characters and no control byte. A field that is UTF-8 with some non-ASCII character
// stands for the host name that is its last part (after the last "/", "\" or ":"), whole or
// cut between characters; any other is read as Shift-JIS, each byte that makes no character
// "_", and the name is its last part, cut to 255 bytes between characters.
void check_received_name(const std::string& field, const char* name);

// Whether a kept name is bare: no "/", "\" or ":" outside a double-byte Shift-JIS character
// (whose second byte may be 5Ch, as in ソ or 表). The program's names are Shift-JIS.
bool is_bare_name(const char* name);
