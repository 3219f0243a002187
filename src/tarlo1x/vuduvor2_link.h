// The remote-control loop's channel: the radio co-processor's serial port
// or the USB virtual serial port, chosen once when the loop starts.
#pragma once

// 1: the radio co-processor's serial port; 0: the USB virtual serial port.
void vuduvor2_link_select(int use_bt);
// One byte if the channel delivered one (1), else 0: on USB while no host
// has configured the device (after a 10 ms pause), or on a queue reset.
int vuduvor2_link_getchar(char* c);
// Every byte, queued before it returns; on USB dropped without a host.
void vuduvor2_link_send(const char* bytes, int length);
// Reads `n` bytes in one read, waiting until all have come; on USB only
// while a host has the device configured, and followed by a 10 ms pause.
// True when all `n` bytes arrived and the radio port recorded no receive
// error (the record is cleared when it holds one).
bool vuduvor2_link_read_block(char* dst, int n);
