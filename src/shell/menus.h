// Transfer menus, the file-name dialog, file particulars and the six transfer starters.
#pragma once

#include <cstdint>

constexpr int16_t MENU_RECEIVE = 0;
constexpr int16_t MENU_SEND = 1;

int16_t choose_transfer(int16_t kind);
void run_send_choice(int16_t sel);
void run_receive_choice(int16_t sel);
char* ask_file_name();
void show_file_info(const char* name, uint32_t length, int16_t year, int16_t month, int16_t day,
                    int16_t hour, int16_t minute, int16_t second);
int16_t check_local_file(const char* name);
void show_header_file_info(const char* name, uint32_t length, uint32_t mtime);

int16_t start_tadro_send(const char* name, uint8_t more_follow);
int16_t start_tadro_receive(const char* prefix);
int16_t start_xmodem_send(const char* name);
int16_t start_xmodem_receive(const char* name);
int16_t start_ymodem_send(const char* name);
// Ends the batch the YMODEM sends since the last end have formed (nothing when none is open).
int16_t start_ymodem_end_batch();
int16_t start_ymodem_receive(const char* prefix);

// The receive directory prefix joined with the received name.
extern char received_path[4096];
