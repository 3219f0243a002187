// world may not include hal.h.
#include "hal.h"
