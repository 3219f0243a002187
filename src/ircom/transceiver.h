// The infrared link's demonstration (selector position 9): prints what it
// receives and broadcasts a counting byte every 100 ms.
#pragma once

// Starts the link with continuous listening and the thread; the proximity
// service must have been stopped first.
void startTransceiver(void);
