// The HAL driver API on the virtual board.
#pragma once

#include "ch.h"
#include "osal.h"
#include "hal_streams.h"

// Drivers land one by one; each header is the whole API of one driver.
#if __has_include("hal_pal.h")
#include "hal_pal.h"
#endif
#if __has_include("hal_ext.h")
#include "hal_ext.h"
#endif
#if __has_include("hal_queues.h")
#include "hal_queues.h"
#endif
#if __has_include("hal_serial.h")
#include "hal_serial.h"
#endif
#if __has_include("hal_usb.h")
#include "hal_usb.h"
#endif
#if __has_include("hal_serial_usb.h")
#include "hal_serial_usb.h"
#endif
#if __has_include("hal_i2c.h")
#include "hal_i2c.h"
#endif
#if __has_include("hal_spi.h")
#include "hal_spi.h"
#endif
#if __has_include("hal_pwm.h")
#include "hal_pwm.h"
#endif
#if __has_include("hal_adc.h")
#include "hal_adc.h"
#endif

void halInit(void);
