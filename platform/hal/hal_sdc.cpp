/*
 * Takes an SD card from power-up to block transfers by sending commands through the low-level
 * driver. The state field guards the order of calls: start, connect, then transfers, with
 * disconnect leading back to the active state, from which stop is allowed. Errors gather in one
 * flag word until they are fetched or a new connect clears them. Writes and erases set the
 * programming flag, and later operations poll the card's status until it is ready again.
 */
#include "hal_sdc.h"

#include <cstring>

#include "debug_trace.h"
#include "hal_sdc_lld.h"

namespace {

// Card status (R1) fields.
constexpr uint32_t kStateShift = 9;
constexpr uint32_t kStateMask = 0xFU;
constexpr uint32_t kStateTran = 4;
constexpr uint32_t kStatePrg = 7;
constexpr uint32_t kOutOfRange = 1U << 31;
constexpr uint32_t kErrorBits = 0xFDF98008U;  // every error bit of the status
constexpr uint32_t kOcrReady = 1U << 31;
constexpr uint32_t kOcrCcs = 1U << 30;
constexpr uint32_t kOcrHost = 0x80100000U;  // 3.2-3.3 V, busy bit as host
constexpr uint32_t kIfCond = 0x1AAU;       // 2.7-3.6 V and the check pattern
constexpr int kPowerUpTries = 200;         // ACMD41 tries, 10 ms apart
constexpr int kBusyPolls = 200;            // status polls between sleeps

bool card_status_failed(SDCDriver* sdcp, uint32_t status) {
  if ((status & kErrorBits) == 0) return false;
  // SDC_UNHANDLED_ERROR has all bits set, so after it the individual flags no longer tell causes
  // apart.
  sdcp->errors |= (status & kOutOfRange) != 0 ? SDC_OVERFLOW_ERROR : SDC_UNHANDLED_ERROR;
  return true;
}

// A command with an R1 answer whose status shows no error.
bool command_r1(SDCDriver* sdcp, uint8_t cmd, uint32_t arg) {
  uint32_t resp = 0;
  if (sdc_lld_send_cmd_short_crc(sdcp, cmd, arg, &resp)) return HAL_FAILED;
  return card_status_failed(sdcp, resp);
}

bool app_command(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp, bool crc) {
  uint32_t r55 = 0;
  // CMD55 tells the card that the next command is an application command. It is addressed with the
  // card's RCA, which is still 0 during power-up.
  if (sdc_lld_send_cmd_short_crc(sdcp, 55, sdcp->rca, &r55)) return HAL_FAILED;
  return crc ? sdc_lld_send_cmd_short_crc(sdcp, cmd, arg, resp) : sdc_lld_send_cmd_short(sdcp, cmd, arg, resp);
}

// Waits for the card to be back in the transfer state (after a write or an
// erase it programs for a while).
bool wait_for_transfer_state(SDCDriver* sdcp) {
  // Without a write or erase outstanding, the status command is saved.
  if (!sdcp->programming) return HAL_SUCCESS;
  for (;;) {
    for (int i = 0; i < kBusyPolls; ++i) {
      uint32_t resp = 0;
      if (sdc_lld_send_cmd_short_crc(sdcp, 13, sdcp->rca, &resp)) return HAL_FAILED;
      if (card_status_failed(sdcp, resp)) return HAL_FAILED;
      // A status of 0x900, for example, gives 4, the transfer state.
      const uint32_t state = (resp >> kStateShift) & kStateMask;
      if (state == kStateTran) {
        sdcp->programming = false;
        return HAL_SUCCESS;
      }
      // States 5 and 6 are sending and receiving data, which the card may still be leaving; any
      // state other than these, programming or transfer ends the wait as a failure.
      if (state != kStatePrg && state != 5U && state != 6U) return HAL_FAILED;
    }
    // Short waits end within the quick polls; longer ones give the processor to other threads
    // between rounds.
    chThdSleepMilliseconds(1);
  }
}

// High-capacity cards are addressed by block, others by byte: block 8 becomes 4096 on a standard
// card.
uint32_t address_of(const SDCDriver* sdcp, uint32_t blk) {
  return (sdcp->cardmode & SDC_MODE_HIGH_CAPACITY) != 0 ? blk : blk * MMCSD_BLOCK_SIZE;
}

bool in_range(const SDCDriver* sdcp, uint32_t startblk, uint32_t n) {
  // Written as a subtraction because startblk + n could wrap. With 1000 blocks, a start of 998 and
  // n of 3 fails, as only 2 remain.
  return n > 0 && startblk < sdcp->capacity && n <= sdcp->capacity - startblk;
}

uint32_t capacity_of(const uint32_t csd[4]) {
  // The version 2 layout counts in units of 512 KiB, which is 1024 blocks: a field value of 15159
  // gives 15523840 blocks.
  if (sdc_csd_bits(csd, 127, 126) == 1) return (sdc_csd_bits(csd, 69, 48) + 1U) * 1024U;
  const uint32_t c_size = sdc_csd_bits(csd, 73, 62);
  const uint32_t mult = sdc_csd_bits(csd, 49, 47);
  const uint32_t bl_len = sdc_csd_bits(csd, 83, 80);
  // Blocks of 2^bl_len bytes, counted in 512-byte blocks.
  return (c_size + 1U) * (1U << (mult + 2U)) * (1U << (bl_len - 9U));
}

// Stops the card clock and goes back to BLK_ACTIVE, so sdcConnect can be tried again without a new
// start.
bool fail_connect(SDCDriver* sdcp) {
  sdc_lld_stop_clk(sdcp);
  sdcp->state = BLK_ACTIVE;
  debug_trace("driver", "SDCD1 connect failed errors=0x%x", static_cast<unsigned>(sdcp->errors));
  return HAL_FAILED;
}

}  // namespace

uint32_t sdc_csd_bits(const uint32_t csd[4], unsigned hi, unsigned lo) {
  uint32_t v = 0;
  // Collects the field from its highest bit down, so it may cross words: bits 69 to 48 come from
  // csd[2] and then csd[1]. The test comes before the decrement, so lo may be 0. A field must fit
  // in 32 bits.
  for (unsigned b = hi + 1U; b-- > lo;) v = (v << 1) | ((csd[b / 32U] >> (b % 32U)) & 1U);
  return v;
}

void sdcInit(void) { sdc_lld_init(); }

void sdcObjectInit(SDCDriver* sdcp) {
  sdcp->state = BLK_STOP;
  sdcp->config = nullptr;
  sdcp->errors = SDC_NO_ERROR;
  sdcp->cardmode = 0;
  sdcp->rca = 0;
  sdcp->capacity = 0;
  sdcp->programming = false;
  sdcp->thread = nullptr;
  for (int i = 0; i < 4; ++i) sdcp->csd[i] = sdcp->cid[i] = 0;
}

void sdcStart(SDCDriver* sdcp, const SDCConfig* config) {
  chDbgCheck(sdcp != nullptr && config != nullptr);
  chSysLock();
  chDbgAssert(sdcp->state == BLK_STOP || sdcp->state == BLK_ACTIVE, "invalid state");
  sdcp->config = config;
  // On an active driver only the configuration pointer changes; the hardware is not started again.
  if (sdcp->state == BLK_STOP) sdc_lld_start(sdcp);
  sdcp->state = BLK_ACTIVE;
  chSysUnlock();
}

void sdcStop(SDCDriver* sdcp) {
  chDbgCheck(sdcp != nullptr);
  chSysLock();
  // A connected card has to be disconnected first, as BLK_READY is not accepted here.
  chDbgAssert(sdcp->state == BLK_STOP || sdcp->state == BLK_ACTIVE, "invalid state");
  if (sdcp->state == BLK_ACTIVE) sdc_lld_stop(sdcp);
  sdcp->state = BLK_STOP;
  chSysUnlock();
}

bool sdcConnect(SDCDriver* sdcp) {
  chDbgCheck(sdcp != nullptr);
  chDbgAssert(sdcp->state == BLK_ACTIVE || sdcp->state == BLK_READY, "invalid state");
  sdcp->state = BLK_CONNECTING;
  sdcp->errors = SDC_NO_ERROR;
  sdcp->rca = 0;
  sdcp->programming = false;
  sdc_lld_start_clk(sdcp);
  sdc_lld_send_cmd_none(sdcp, 0, 0);

  // A version 2.00 card echoes the interface condition; older ones do not answer.
  uint32_t resp = 0;
  sdcp->cardmode = SDC_MODE_CARDTYPE_SDV11;
  if (!sdc_lld_send_cmd_short_crc(sdcp, 8, kIfCond, &resp)) {
    // An answer without the same voltage range and check pattern means the card cannot be used at
    // this supply or the line is unreliable.
    if ((resp & 0xFFFU) != kIfCond) return fail_connect(sdcp);
    sdcp->cardmode = SDC_MODE_CARDTYPE_SDV20;
  }
  sdcp->errors = SDC_NO_ERROR;  // the old card's silence is no error

  // Power-up: ACMD41 until the card is no longer busy. R3 carries no CRC.
  const uint32_t ocr_arg = kOcrHost | (sdcp->cardmode == SDC_MODE_CARDTYPE_SDV20 ? kOcrCcs : 0U);
  int tries = 0;
  for (;;) {
    if (app_command(sdcp, 41, ocr_arg, &resp, false)) return fail_connect(sdcp);
    if ((resp & kOcrReady) != 0) break;
    // With 10 ms between tries, the card gets about two seconds to power up.
    if (++tries >= kPowerUpTries) return fail_connect(sdcp);
    chThdSleepMilliseconds(10);
  }
  // The capacity bit is valid only once the ready bit is set, so it is read after the loop.
  if ((resp & kOcrCcs) != 0) sdcp->cardmode |= SDC_MODE_HIGH_CAPACITY;

  uint32_t reg[4];
  if (sdc_lld_send_cmd_long_crc(sdcp, 2, 0, reg)) return fail_connect(sdcp);
  for (int i = 0; i < 4; ++i) sdcp->cid[i] = reg[i];
  if (sdc_lld_send_cmd_short_crc(sdcp, 3, 0, &resp)) return fail_connect(sdcp);
  // The answer carries the address in its upper half and status bits in the lower half, which are
  // masked off.
  sdcp->rca = resp & 0xFFFF0000U;
  // The CSD can be read only while the card is in stand-by, so this comes before CMD7 selects it.
  if (sdc_lld_send_cmd_long_crc(sdcp, 9, sdcp->rca, reg)) return fail_connect(sdcp);
  for (int i = 0; i < 4; ++i) sdcp->csd[i] = reg[i];
  sdcp->capacity = capacity_of(sdcp->csd);
  if (command_r1(sdcp, 7, sdcp->rca)) return fail_connect(sdcp);

  sdc_lld_set_data_clk(sdcp);
  // High-capacity cards have a fixed block length of 512 bytes and skip this command.
  if ((sdcp->cardmode & SDC_MODE_HIGH_CAPACITY) == 0 && command_r1(sdcp, 16, MMCSD_BLOCK_SIZE))
    return fail_connect(sdcp);
  const sdcbusmode_t width = sdcp->config->bus_width;
  if (width == SDC_MODE_4BIT) {
    // Argument 2 selects four data lines. The card is switched first and the controller follows
    // below, so both agree before the first transfer.
    if (app_command(sdcp, 6, 2, &resp, true) || card_status_failed(sdcp, resp)) return fail_connect(sdcp);
  } else if (width == SDC_MODE_8BIT) {
    return fail_connect(sdcp);  // SD cards have four data lines at most
  }
  sdc_lld_set_bus_mode(sdcp, width);
  sdcp->state = BLK_READY;
  debug_trace("driver", "SDCD1 connected mode=0x%x blocks=%u", static_cast<unsigned>(sdcp->cardmode),
              static_cast<unsigned>(sdcp->capacity));
  return HAL_SUCCESS;
}

bool sdcDisconnect(SDCDriver* sdcp) {
  chDbgCheck(sdcp != nullptr);
  chSysLock();
  chDbgAssert(sdcp->state == BLK_ACTIVE || sdcp->state == BLK_READY, "invalid state");
  if (sdcp->state == BLK_ACTIVE) {
    chSysUnlock();
    return HAL_SUCCESS;
  }
  sdcp->state = BLK_DISCONNECTING;
  chSysUnlock();
  // What the card still programs must be finished before its power goes.
  const bool failed = wait_for_transfer_state(sdcp);
  // The clock stops even if the wait failed, so the driver ends in BLK_ACTIVE either way.
  sdc_lld_stop_clk(sdcp);
  sdcp->state = BLK_ACTIVE;
  debug_trace("driver", "SDCD1 disconnected");
  return failed;
}

bool sdcRead(SDCDriver* sdcp, uint32_t startblk, uint8_t* buf, uint32_t n) {
  chDbgCheck(sdcp != nullptr && buf != nullptr && n > 0);
  chDbgAssert(sdcp->state == BLK_READY, "invalid state");
  if (!in_range(sdcp, startblk, n)) {
    sdcp->errors |= SDC_OVERFLOW_ERROR;
    return HAL_FAILED;
  }
  sdcp->state = BLK_READING;
  bool failed = wait_for_transfer_state(sdcp);
  // A word-aligned buffer takes the whole transfer in one call, without copying.
  if (!failed && (reinterpret_cast<uintptr_t>(buf) & 3U) == 0) {
    failed = sdc_lld_read_aligned(sdcp, address_of(sdcp, startblk), buf, n);
  } else if (!failed) {
    uint8_t* scratch = sdcp->config->scratchpad;
    // An unaligned read without a scratch buffer fails before any block is transferred.
    failed = scratch == nullptr;
    for (uint32_t i = 0; i < n && !failed; ++i) {
      failed = sdc_lld_read_aligned(sdcp, address_of(sdcp, startblk + i), scratch, 1);
      if (!failed) std::memcpy(buf + i * MMCSD_BLOCK_SIZE, scratch, MMCSD_BLOCK_SIZE);
    }
  }
  sdcp->state = BLK_READY;
  return failed;
}

bool sdcWrite(SDCDriver* sdcp, uint32_t startblk, const uint8_t* buf, uint32_t n) {
  chDbgCheck(sdcp != nullptr && buf != nullptr && n > 0);
  chDbgAssert(sdcp->state == BLK_READY, "invalid state");
  if (!in_range(sdcp, startblk, n)) {
    sdcp->errors |= SDC_OVERFLOW_ERROR;
    return HAL_FAILED;
  }
  sdcp->state = BLK_WRITING;
  bool failed = wait_for_transfer_state(sdcp);
  // Set before the transfer and kept if it fails, because the card may have begun programming; the
  // next operation then checks.
  sdcp->programming = true;
  if (!failed && (reinterpret_cast<uintptr_t>(buf) & 3U) == 0) {
    failed = sdc_lld_write_aligned(sdcp, address_of(sdcp, startblk), buf, n);
  } else if (!failed) {
    uint8_t* scratch = sdcp->config->scratchpad;
    failed = scratch == nullptr;
    for (uint32_t i = 0; i < n && !failed; ++i) {
      std::memcpy(scratch, buf + i * MMCSD_BLOCK_SIZE, MMCSD_BLOCK_SIZE);
      failed = sdc_lld_write_aligned(sdcp, address_of(sdcp, startblk + i), scratch, 1);
      // The wait after the previous block cleared the flag, and without setting it again the wait
      // below would return at once.
      sdcp->programming = true;
      failed = failed || wait_for_transfer_state(sdcp);
    }
  }
  sdcp->state = BLK_READY;
  return failed;
}

bool sdcErase(SDCDriver* sdcp, uint32_t startblk, uint32_t endblk) {
  chDbgCheck(sdcp != nullptr && startblk <= endblk);
  chDbgAssert(sdcp->state == BLK_READY, "invalid state");
  // Both ends count, so blocks 10 to 19 are 10 blocks. A span covering the full 32-bit range would
  // wrap to 0, which in_range refuses.
  if (!in_range(sdcp, startblk, endblk - startblk + 1U)) {
    sdcp->errors |= SDC_OVERFLOW_ERROR;
    return HAL_FAILED;
  }
  sdcp->state = BLK_WRITING;
  uint32_t resp = 0;
  // The chain stops at the first failure, so CMD38 is sent only after both ends of the range were
  // accepted.
  bool failed = wait_for_transfer_state(sdcp) || command_r1(sdcp, 32, address_of(sdcp, startblk)) ||
                command_r1(sdcp, 33, address_of(sdcp, endblk));
  if (!failed) {
    sdcp->programming = true;
    failed = sdc_lld_send_cmd_short_crc(sdcp, 38, 0, &resp) || card_status_failed(sdcp, resp) ||
             wait_for_transfer_state(sdcp);
  }
  sdcp->state = BLK_READY;
  return failed;
}

sdcflags_t sdcGetAndClearErrors(SDCDriver* sdcp) {
  chDbgCheck(sdcp != nullptr);
  chDbgAssert(sdcp->state == BLK_READY, "invalid state");
  // The lock makes the read and the clear one step, so a flag set in between is not lost.
  chSysLock();
  const sdcflags_t flags = sdcp->errors;
  sdcp->errors = SDC_NO_ERROR;
  chSysUnlock();
  return flags;
}

bool sdcSync(SDCDriver* sdcp) {
  chDbgCheck(sdcp != nullptr);
  // Being called without a ready card is an ordinary failure here, not an assertion as in the
  // transfer calls.
  if (sdcp->state != BLK_READY) return HAL_FAILED;
  sdcp->state = BLK_SYNCING;
  const bool failed = wait_for_transfer_state(sdcp);
  sdcp->state = BLK_READY;
  return failed;
}

bool sdcGetInfo(SDCDriver* sdcp, BlockDeviceInfo* bdip) {
  chDbgCheck(sdcp != nullptr && bdip != nullptr);
  if (sdcp->state != BLK_READY) return HAL_FAILED;
  // Uses the capacity stored at connect time, so no command goes to the card.
  bdip->blk_num = sdcp->capacity;
  bdip->blk_size = MMCSD_BLOCK_SIZE;
  return HAL_SUCCESS;
}
