// The HAL driver API.
#pragma once

#include "ch.h"
#include "osal.h"
#include "hal_streams.h"

// Each header is the whole API of one driver.
#include "hal_pal.h"
#include "hal_ext.h"
#include "hal_queues.h"
#include "hal_serial.h"
#include "hal_usb.h"
#include "hal_serial_usb.h"
#include "hal_i2c.h"
#include "hal_spi.h"
#include "hal_i2s.h"
#include "hal_pwm.h"
#include "hal_gpt.h"
#include "hal_adc.h"
#include "hal_dac.h"
#include "hal_sdc.h"
#include "hal_can.h"

// The board file provides these: its early start-up (the clock tree), the
// initial set-up of every port, and its own start-up once the drivers are
// initialised.
void __early_init(void);
extern const PALConfig pal_default_config;
void boardInit(void);

void halInit(void);
