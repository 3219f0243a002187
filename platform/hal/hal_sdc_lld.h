// SDC on the STM32F4's SDIO: commands by polling the command path's flags,
// data transfers by DMA ending in the interface's interrupt.
#pragma once

#include "hal_sdc.h"

void sdc_lld_init(void);
void sdc_lld_start(SDCDriver* sdcp);
void sdc_lld_stop(SDCDriver* sdcp);
// The identification clock (400 kHz) with the card powered, the data clock
// (24 MHz), and both off.
void sdc_lld_start_clk(SDCDriver* sdcp);
void sdc_lld_set_data_clk(SDCDriver* sdcp);
void sdc_lld_stop_clk(SDCDriver* sdcp);
void sdc_lld_set_bus_mode(SDCDriver* sdcp, sdcbusmode_t mode);
// Commands: each returns HAL_FAILED on a timeout or, for the _crc forms,
// a CRC error, and records the reason.
void sdc_lld_send_cmd_none(SDCDriver* sdcp, uint8_t cmd, uint32_t arg);
bool sdc_lld_send_cmd_short(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp);
bool sdc_lld_send_cmd_short_crc(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp);
bool sdc_lld_send_cmd_long_crc(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp);
// Word-aligned buffers of n blocks at the card's address `addr` (bytes or
// blocks by the card's kind).
bool sdc_lld_read_aligned(SDCDriver* sdcp, uint32_t addr, uint8_t* buf, uint32_t n);
bool sdc_lld_write_aligned(SDCDriver* sdcp, uint32_t addr, const uint8_t* buf, uint32_t n);
