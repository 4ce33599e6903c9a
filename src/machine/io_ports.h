// The PC-98's I/O ports of the built-in RS-232C and of the chips around it, as the program
// writes them and the machine's register model answers them.
#pragma once

#include <cstdint>

constexpr uint16_t PIC_COMMAND = 0x00;      // master 8259A: command, end of interrupt
constexpr uint16_t PIC_MASK = 0x02;         // master 8259A: interrupt mask
constexpr uint16_t USART_DATA = 0x30;       // 8251A: the byte sent or received
constexpr uint16_t USART_CONTROL = 0x32;    // 8251A: write mode or command; read status
constexpr uint16_t SYSTEM_PORT_B = 0x33;    // 8255 port B: CS among the inputs
constexpr uint16_t SYSTEM_CONTROL = 0x37;   // 8255 port C bit set/reset: the USART's interrupts
constexpr uint16_t TIMER_COUNTER_2 = 0x75;  // 8253 counter 2: the bit-rate clock's divisor
constexpr uint16_t TIMER_CONTROL = 0x77;    // 8253 mode

// The RS-232C interrupt: IRQ 4 of the master 8259A (its bit in the mask), INT 0Ch.
constexpr uint8_t IRQ4_BIT = 0x10;
constexpr uint8_t RS232C_VECTOR = 0x0C;
