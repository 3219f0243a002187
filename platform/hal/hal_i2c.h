// I2C master driver. The portable part keeps the state machine, the
// argument and state checks and the bus mutex; the low-level part runs
// I2C1 through its event and error interrupts, the bytes moved by DMA
// (DMA1 stream 0 receiving, stream 7 sending). A transfer returns as its
// STOP goes out; the next one waits for it. A device that holds the clock makes the transfer
// never end: the caller's timeout then expires and the driver stays
// I2C_LOCKED until stopped, which releases the bus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "stm32_dma_streams.h"
#include "stm32_i2c.h"

#define I2C_USE_MUTUAL_EXCLUSION TRUE

// Error flags, as i2cGetErrors reports them (cleared when a transfer starts).
#define I2C_NO_ERROR 0x00U
#define I2C_BUS_ERROR 0x01U
#define I2C_ARBITRATION_LOST 0x02U
#define I2C_ACK_FAILURE 0x04U
#define I2C_OVERRUN 0x08U
#define I2C_PEC_ERROR 0x10U
#define I2C_TIMEOUT 0x20U  // the SMBus hardware timeout, not the caller's
#define I2C_SMB_ALERT 0x40U

typedef uint16_t i2caddr_t;
typedef uint32_t i2cflags_t;

typedef enum {
  I2C_UNINIT = 0,
  I2C_STOP = 1,
  I2C_READY = 2,
  I2C_ACTIVE_TX = 3,
  I2C_ACTIVE_RX = 4,
  I2C_LOCKED = 5,
} i2cstate_t;

typedef enum {
  OPMODE_I2C = 1,
  OPMODE_SMBUS_DEVICE = 2,
  OPMODE_SMBUS_HOST = 3,
} i2copmode_t;

typedef enum {
  STD_DUTY_CYCLE = 1,
  FAST_DUTY_CYCLE_2 = 2,
  FAST_DUTY_CYCLE_16_9 = 3,
} i2cdutycycle_t;

// Standard mode up to 100 kHz with STD_DUTY_CYCLE; fast mode above, up to
// 400 kHz, with one of the fast duty cycles.
typedef struct {
  i2copmode_t op_mode;
  uint32_t clock_speed;
  i2cdutycycle_t duty_cycle;
} I2CConfig;

typedef struct I2CDriver {
  i2cstate_t state;
  const I2CConfig* config;
  i2cflags_t errors;
  mutex_t mutex;
  // Low-level part.
  const char* name;
  thread_reference_t thread;  // the caller waiting for the transfer to end
  I2C_TypeDef* i2c;
  const stm32_dma_stream_t* dmarx;
  const stm32_dma_stream_t* dmatx;
  uint32_t rxdmamode;
  uint32_t txdmamode;
  // The transfer under way.
  uint8_t addr;  // the address byte, R/W in bit 0
  const uint8_t* txbuf;
  size_t txbytes;
  uint8_t* rxbuf;
  size_t rxbytes;
  bool started;      // its START reached the bus
  int refused_byte;  // the written byte a NAK refused, -1 for the address
} I2CDriver;

extern I2CDriver I2CD1;

void i2cInit(void);
void i2cObjectInit(I2CDriver* i2cp);
void i2cStart(I2CDriver* i2cp, const I2CConfig* config);
void i2cStop(I2CDriver* i2cp);
i2cflags_t i2cGetErrors(I2CDriver* i2cp);

// Writes `txbytes` (at least one), then, if `rxbytes` > 0, reads that many
// after a repeated start. MSG_OK, MSG_RESET (see i2cGetErrors) or
// MSG_TIMEOUT (the driver is then I2C_LOCKED). Thread context, driver ready.
msg_t i2cMasterTransmitTimeout(I2CDriver* i2cp, i2caddr_t addr, const uint8_t* txbuf, size_t txbytes,
                               uint8_t* rxbuf, size_t rxbytes, systime_t timeout);
msg_t i2cMasterReceiveTimeout(I2CDriver* i2cp, i2caddr_t addr, uint8_t* rxbuf, size_t rxbytes,
                              systime_t timeout);
#define i2cMasterTransmit(i2cp, addr, txbuf, txbytes, rxbuf, rxbytes) \
  i2cMasterTransmitTimeout(i2cp, addr, txbuf, txbytes, rxbuf, rxbytes, TIME_INFINITE)
#define i2cMasterReceive(i2cp, addr, rxbuf, rxbytes) \
  i2cMasterReceiveTimeout(i2cp, addr, rxbuf, rxbytes, TIME_INFINITE)

void i2cAcquireBus(I2CDriver* i2cp);
void i2cReleaseBus(I2CDriver* i2cp);
