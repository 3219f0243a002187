// hal may not include cpu.h (the virtual machine core).
#include "cpu.h"
