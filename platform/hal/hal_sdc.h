// SDC: an SD card on the STM32F4's SDIO interface as driver SDCD1. sdcStart
// powers the interface; sdcConnect identifies the card at 400 kHz (CMD0,
// CMD8, ACMD41 until the card is powered up, CMD2, CMD3, CMD9, CMD7), then
// runs the bus at 24 MHz with the configured width and 512-byte blocks.
// sdcRead and sdcWrite move whole 512-byte blocks by DMA (DMA2 stream 6);
// a buffer that is not word-aligned goes through the configuration's
// scratch buffer a block at a time. Each operation after a write or an
// erase first waits for the card to leave its programming state. Results are HAL_SUCCESS (false) or
// HAL_FAILED (true), with the reasons in sdcGetAndClearErrors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "stm32_dma_streams.h"
#include "stm32_sdio.h"

#define HAL_SUCCESS false
#define HAL_FAILED true

#define MMCSD_BLOCK_SIZE 512U

typedef enum {
  BLK_UNINIT = 0,
  BLK_STOP = 1,
  BLK_ACTIVE = 2,
  BLK_CONNECTING = 3,
  BLK_DISCONNECTING = 4,
  BLK_READY = 5,
  BLK_READING = 6,
  BLK_WRITING = 7,
  BLK_SYNCING = 8
} blkstate_t;

typedef enum { SDC_MODE_1BIT = 0, SDC_MODE_4BIT, SDC_MODE_8BIT } sdcbusmode_t;

// Card mode word.
#define SDC_MODE_CARDTYPE_MASK 0x0FU
#define SDC_MODE_CARDTYPE_SDV11 0U
#define SDC_MODE_CARDTYPE_SDV20 1U
#define SDC_MODE_CARDTYPE_MMC 2U
#define SDC_MODE_HIGH_CAPACITY 0x10U

// Error flags.
typedef uint32_t sdcflags_t;
#define SDC_NO_ERROR 0U
#define SDC_CMD_CRC_ERROR 1U
#define SDC_DATA_CRC_ERROR 2U
#define SDC_DATA_TIMEOUT 4U
#define SDC_COMMAND_TIMEOUT 8U
#define SDC_TX_UNDERRUN 16U
#define SDC_RX_OVERRUN 32U
#define SDC_STARTBIT_ERROR 64U
#define SDC_OVERFLOW_ERROR 128U
#define SDC_UNHANDLED_ERROR 0xFFFFFFFFU

typedef struct {
  uint8_t* scratchpad;  // 512 bytes for unaligned buffers, or NULL
  sdcbusmode_t bus_width;
} SDCConfig;

typedef struct {
  uint32_t blk_size;
  uint32_t blk_num;
} BlockDeviceInfo;

typedef struct SDCDriver SDCDriver;

struct SDCDriver {
  blkstate_t state;
  const SDCConfig* config;
  sdcflags_t errors;
  uint32_t cardmode;
  uint32_t rca;  // in bits 31..16, as commands take it
  uint32_t csd[4];  // csd[0] holds bits 31..0
  uint32_t cid[4];
  uint32_t capacity;  // blocks
  bool programming;   // a write or an erase may still be under way in the card
  // Low-level part.
  SDIO_TypeDef* sdio;
  const stm32_dma_stream_t* dma;
  uint32_t dmamode;
  thread_reference_t thread;  // waiting for the end of a data transfer
  uint32_t sta;               // the flags that ended it
};

extern SDCDriver SDCD1;

void sdcInit(void);
void sdcObjectInit(SDCDriver* sdcp);
void sdcStart(SDCDriver* sdcp, const SDCConfig* config);
void sdcStop(SDCDriver* sdcp);
bool sdcConnect(SDCDriver* sdcp);
bool sdcDisconnect(SDCDriver* sdcp);
bool sdcRead(SDCDriver* sdcp, uint32_t startblk, uint8_t* buf, uint32_t n);
bool sdcWrite(SDCDriver* sdcp, uint32_t startblk, const uint8_t* buf, uint32_t n);
// Erases blocks startblk to endblk, both included.
bool sdcErase(SDCDriver* sdcp, uint32_t startblk, uint32_t endblk);
sdcflags_t sdcGetAndClearErrors(SDCDriver* sdcp);
// Waits until the card has programmed what it was given.
bool sdcSync(SDCDriver* sdcp);
bool sdcGetInfo(SDCDriver* sdcp, BlockDeviceInfo* bdip);

// The board file's card-detect and write-protect switches.
bool sdc_lld_is_card_inserted(void* sdcp);
bool sdc_lld_is_write_protected(void* sdcp);
#define sdcIsCardInserted(sdcp) (sdc_lld_is_card_inserted(sdcp))
#define sdcIsWriteProtected(sdcp) (sdc_lld_is_write_protected(sdcp))

// The CSD's fields.
uint32_t sdc_csd_bits(const uint32_t csd[4], unsigned hi, unsigned lo);
