// firmware may not include gpio_model.h.
#include "gpio_model.h"
