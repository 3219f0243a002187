// firmware may not include cpu.h.
#include "cpu.h"
