// The queue of received words: twenty entries, the oldest dropped when full.
// Written from the timer's interrupt, read by a thread, without a lock.
#pragma once

#include "ircom/ircom.h"

// The oldest message, or one with error -1 when the queue is empty.
void ircomPopMessage(IrcomMessage* msg);
void ircomPushMessage(long value, float distance, float direction, int receivingSensor, int error);
void ircomFlushMessages(void);
