// YMODEM, and YMODEM-G on the sending side when the receiver asks with 'G'.
#pragma once

#include <cstdint>
#include <cstdio>

int16_t ymodem_send_file(const char* path);
int16_t ymodem_receive_header();
int16_t ymodem_receive_file(std::FILE* stream);
void ymodem_cancel();
