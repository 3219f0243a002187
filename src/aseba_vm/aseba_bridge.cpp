/*
 * Answers no unconditionally, with no state or setup behind it.
 */
#include "aseba_vm/aseba_bridge.h"

bool aseba_is_bridge(void) { return false; }
