// firmware may not include devices/i2c_bus_model.h.
#include "devices/i2c_bus_model.h"
