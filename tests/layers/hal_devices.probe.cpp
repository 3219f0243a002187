// hal may not include devices/board_model.h.
#include "devices/board_model.h"
