// The infrared remote-control receiver: RC5 messages decoded from the
// receiver's edges on PD3, published on "/ir_remote" and kept for the
// getters, and a thread that turns remote keys into wheel speeds.
#pragma once

#include <cstdint>

#include "ch.h"

typedef struct {
  uint8_t toggle;   // flips each time a key is pressed anew
  uint8_t address;  // the 5-bit RC5 system address
  uint8_t data;     // the 6-bit command; bit 7 set for the extended half
} ir_remote_msg_t;

// The decoder's state, as the receiving thread holds it.
typedef struct {
  unsigned char pin;
  unsigned char state;
  unsigned long time0;
  unsigned long lastValue;
  unsigned int bits;
  unsigned int command;
} RC5_t;

// Decoder states and events.
enum { RC5_STATE_START1 = 0, RC5_STATE_MID1 = 1, RC5_STATE_MID0 = 2, RC5_STATE_START0 = 3 };
enum { RC5_EVENT_SHORT_SPACE = 0, RC5_EVENT_SHORT_PULSE = 2, RC5_EVENT_LONG_SPACE = 4, RC5_EVENT_LONG_PULSE = 6 };

extern ir_remote_msg_t ir_remote_values;

void ir_remote_start(void);
uint8_t ir_remote_get_toggle(void);
uint8_t ir_remote_get_address(void);
uint8_t ir_remote_get_data(void);

void RC5_reset(RC5_t* p);
void RC5_decodeEvent(RC5_t* p, unsigned char event);
