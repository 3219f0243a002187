// hal may not include board_tarlo2.h.
#include "board_tarlo2.h"
