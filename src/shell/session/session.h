// Start-up, the terminal session loop and shutdown.
#pragma once

#include <cstdint>

constexpr const char* KORIMENA_VERSION = "0.51";

// The whole program: start-up, macro, session, shutdown. Never returns.
[[noreturn]] void korimena_main(int argc, char** argv);

void parse_command_line(int argc, char** argv);
// Any other word beginning with "/" or "-" that is not an option, "--help" among them.
[[noreturn]] void show_usage();
// "--version", before any set-up, like the usage text.
[[noreturn]] void show_version();
void setup_console();
void show_banner();
void show_line_speed(int16_t line_number);
// Builds the log path in text_buffer; false when it had to be cut to fit.
bool make_log_path();
void open_log();
// Whether a host's ZMODEM start (its sz or rz) starts the transfer: KORIMENA_ZMODEM=manual says no.
bool zmodem_starts_by_host();
void session_loop();
int16_t session_key_step();
// Writes what is left of the log, closes it and the line, and quits.
[[noreturn]] void shutdown_program();
