#include "spi_comm.h"

#include <cstring>

#include "board_tarlo2.h"
#include "button.h"
#include "camera/camera.h"
#include "camera/dcmi_camera.h"
#include "ch.h"
#include "hal.h"
#include "leds.h"

namespace {

constexpr size_t kBufferSize = 4092;  // also the image packet size
constexpr size_t kControlFrameSize = 12;
constexpr uint8_t kNoRgb = 0x65;
constexpr systime_t kPeriod = 50;
constexpr systime_t kSuspendPoll = 2;
// The co-processor needs a pause after each frame. The original counted
// 10 000 turns of a volatile loop; about ten core cycles a turn.
constexpr rtcnt_t kCyclesPerSpinTurn = 10;
constexpr rtcnt_t kAfterControlFrame = 10000 * kCyclesPerSpinTurn;
// After an image packet: shorter for the first seven.
constexpr rtcnt_t kAfterEarlyPacket = 5000 * kCyclesPerSpinTurn;
constexpr rtcnt_t kAfterLatePacket = 15000 * kCyclesPerSpinTurn;
constexpr uint32_t kEarlyPackets = 7;
constexpr uint8_t kCoprocessorReady = 0xB7;

// No end callback, software chip select on PA15, 84 MHz / 8 = 10.5 MHz,
// clock idle low, first-edge capture, 8-bit frames, MSB first.
const SPIConfig hs_spicfg = {nullptr, GPIOA, GPIOA_SPI1_CS, SPI_CR1_BR_1, 0};

uint8_t spi_tx_buff[kBufferSize];
uint8_t spi_rx_buff[kBufferSize];

volatile uint8_t rgb_setting_enabled = 0;
volatile uint8_t image_transfer_enabled = 0;
volatile uint8_t spi_suspend_flag = 0;
// Set by the link thread, inside the lock, while it sleeps parked. The
// thread's kernel state cannot tell the park from the wait for the end of
// an SPI transfer, which is a suspension too.
volatile bool spi_parked = false;
thread_t* spi_thd_ptr = nullptr;

THD_WORKING_AREA(spi_thread_wa, 1024);

void send_packet(const uint8_t* data, size_t n, rtcnt_t pause) {
  spiSelect(&SPID1);
  spiExchange(&SPID1, n, data, spi_rx_buff);
  spiUnselect(&SPID1);
  chSysPolledDelayX(pause);
}

// The newest image, in full packets and a shorter final one; no header.
void send_image(void) {
  const uint32_t size = cam_get_image_size();
  const uint32_t numPackets = size / kBufferSize;
  const uint32_t remainingBytes = size % kBufferSize;
  const uint8_t* last_img_ptr = cam_get_last_image_ptr();
  if (last_img_ptr == nullptr) return;  // a buffer is still held elsewhere
  for (uint32_t packetId = 0; packetId < numPackets; ++packetId)
    send_packet(last_img_ptr + packetId * kBufferSize, kBufferSize,
                packetId < kEarlyPackets ? kAfterEarlyPacket : kAfterLatePacket);
  if (remainingBytes != 0) send_packet(last_img_ptr + numPackets * kBufferSize, remainingBytes, kAfterLatePacket);
  dcmi_release_last_image_ptr();
}

void control_exchange(void) {
  std::memset(spi_rx_buff, 0xFF, sizeof spi_rx_buff);
  if (rgb_setting_enabled != 0) get_all_rgb_state(spi_tx_buff);
  else std::memset(spi_tx_buff, kNoRgb, kControlFrameSize);
  spiSelect(&SPID1);
  spiExchange(&SPID1, kControlFrameSize, spi_tx_buff, spi_rx_buff);
  spiUnselect(&SPID1);
  chSysPolledDelayX(kAfterControlFrame);
  button_set_state(spi_rx_buff[0]);
}

THD_FUNCTION(spi_thread, arg) {
  (void)arg;
  chRegSetThreadName("SPI thread");
  chThdSleepMilliseconds(50);
  for (;;) {
    const systime_t time = chVTGetSystemTime();
    chSysLock();
    if (spi_suspend_flag != 0) {
      spi_parked = true;
      chSchGoSleepS(CH_STATE_SUSPENDED);
      spi_parked = false;
    }
    chSysUnlock();
    // With no capture possible (no camera, an image that does not fit) an
    // enabled transfer keeps the control exchange at its normal pace.
    const bool images = image_transfer_enabled != 0 && dcmi_is_prepared() != 0;
    if (images) {
      dcmi_capture_start();
      if (wait_image_ready() != 0) {
        dcmi_restart();
        continue;
      }
    }
    control_exchange();
    if (!images) {
      chThdSleepUntilWindowed(time, time + kPeriod);
      continue;
    }
    if (spi_rx_buff[1] == kCoprocessorReady) send_image();
  }
}

}  // namespace

void spi_comm_start(void) {
  if (spi_thd_ptr != nullptr) return;
  spiStart(&SPID1, &hs_spicfg);
  spi_thd_ptr = chThdCreateStatic(spi_thread_wa, sizeof spi_thread_wa, NORMALPRIO, spi_thread, nullptr);
}

void spi_image_transfer_enable(void) { image_transfer_enabled = 1; }
void spi_image_transfer_disable(void) { image_transfer_enabled = 0; }

void spi_rgb_setting_enable(void) { rgb_setting_enabled = 1; }
uint8_t spi_rgb_setting_is_enabled(void) { return rgb_setting_enabled; }

void spi_comm_suspend(void) {
  // The link thread would wait for itself for ever.
  if (spi_thd_ptr != nullptr && chThdGetSelfX() == spi_thd_ptr) return;
  if (spi_suspend_flag != 0) return;
  spi_suspend_flag = 1;
  // Before the link starts there is no traffic to wait for. A resume from
  // another thread meanwhile ends the wait too.
  while (spi_thd_ptr != nullptr && spi_suspend_flag != 0 && !spi_parked) chThdSleep(kSuspendPoll);
}

void spi_comm_resume(void) {
  chSysLock();
  if (spi_suspend_flag != 0) {
    // Cleared first: a higher-priority caller switches to the woken thread
    // at once. A resume that overtakes the park only withdraws the request.
    spi_suspend_flag = 0;
    if (spi_parked) chSchWakeupS(spi_thd_ptr, MSG_OK);
  }
  chSysUnlock();
}
