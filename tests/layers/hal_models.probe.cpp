// hal may not include nvic_model.h.
#include "nvic_model.h"
