// Transfer menus, the file-name dialog and the file particulars (the starters: starters.h).
#pragma once

#include <cstdint>

constexpr int16_t MENU_RECEIVE = 0;
constexpr int16_t MENU_SEND = 1;

int16_t choose_transfer(int16_t kind);
void run_send_choice(int16_t sel);
void run_receive_choice(int16_t sel);
// A host began ZMODEM in the session: its sz (a receive, at once), or its rz waiting for files
// (the send dialog).
void run_zmodem_started_by_host(bool receiver_waiting);
char* ask_file_name();
void show_file_info(const char* name, uint64_t length, int16_t year, int16_t month, int16_t day,
                    int16_t hour, int16_t minute, int16_t second);
int16_t check_local_file(const char* name);
void show_header_file_info(const char* name, uint64_t length, uint32_t mtime);
