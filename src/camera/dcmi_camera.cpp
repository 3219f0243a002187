#include "camera/dcmi_camera.h"

#include "camera/camera.h"
#include "hal.h"
#include "hal_dcmi.h"

namespace {

constexpr uint32_t kHalfBuffer = MAX_BUFF_SIZE / 2;

// The DMA writes 32-bit words.
alignas(4) uint8_t image_buff[MAX_BUFF_SIZE];
uint8_t* image_buff0 = nullptr;
uint8_t* image_buff1 = nullptr;

volatile uint8_t double_buffering = 0;
volatile uint8_t capture_mode = CAPTURE_ONE_SHOT;
volatile uint8_t dcmi_prepared = 0;
volatile uint8_t image_ready = 0;
volatile uint8_t dcmiError = 0;
volatile uint8_t half_transfer_complete = 0;
volatile uint8_t buff0_busy = 0;
volatile uint8_t buff1_busy = 0;

MUTEX_DECL(dcmi_lock);
CONDVAR_DECL(dcmi_condvar);

void frameEndCb(DCMIDriver* dcmip) {
  (void)dcmip;
  chSysLockFromISR();
  image_ready = 1;
  chCondBroadcastI(&dcmi_condvar);
  chSysUnlockFromISR();
}

void dcmiErrorCb(DCMIDriver* dcmip, dcmierror_t err) {
  (void)dcmip;
  chSysLockFromISR();
  dcmiError = static_cast<uint8_t>(err);
  chCondBroadcastI(&dcmi_condvar);
  chSysUnlockFromISR();
}

void dmaTransferEndCb(DCMIDriver* dcmip) {
  (void)dcmip;
  half_transfer_complete = 0;
}

// Half way through a frame the DMA's idle address register is aimed at the
// buffer the next frame goes to: never one a consumer holds.
void dmaHalfTransferEndCb(DCMIDriver* dcmip) {
  half_transfer_complete = 1;
  if (double_buffering == 0) return;
  DMA_Stream_TypeDef* s = dcmip->dmastp->stream;
  const bool filling_m1 = (s->CR & DMA_SxCR_CT) != 0;
  const uintptr_t filling = filling_m1 ? static_cast<uintptr_t>(s->M1AR) : static_cast<uintptr_t>(s->M0AR);
  uint8_t* next;
  if (buff0_busy != 0) next = image_buff1;
  else if (buff1_busy != 0) next = image_buff0;
  else next = filling == reinterpret_cast<uintptr_t>(image_buff0) ? image_buff1 : image_buff0;
  if (filling_m1) s->M0AR = reinterpret_cast<uintptr_t>(next);
  else s->M1AR = reinterpret_cast<uintptr_t>(next);
}

const DCMIConfig dcmicfg = {frameEndCb, dmaTransferEndCb, dmaHalfTransferEndCb, dcmiErrorCb, DCMI_CR_PCKPOL};

// Hands the transfer back whatever the driver is doing: a stream is
// stopped, an error or a time-out cleared.
void release_driver(void) {
  if (DCMID.state == DCMI_READY) dcmiUnprepare(&DCMID);
  else dcmiRelease(&DCMID);
}

bool driver_active(void) { return DCMID.state == DCMI_ACTIVE_ONESHOT || DCMID.state == DCMI_ACTIVE_STREAM; }

}  // namespace

void dcmi_start(void) {
  dcmiInit();
  image_buff0 = image_buff;
  image_buff1 = image_buff + kHalfBuffer;
}

void dcmi_enable_double_buffering(void) { double_buffering = 1; }
void dcmi_disable_double_buffering(void) { double_buffering = 0; }
uint8_t dcmi_double_buffering_enabled(void) { return double_buffering; }
void dcmi_set_capture_mode(capture_mode_t mode) { capture_mode = static_cast<uint8_t>(mode); }

int8_t dcmi_prepare(void) {
  if (dcmi_prepared != 0) dcmi_unprepare();
  const uint32_t size = cam_get_mem_required();
  // The DMA moves whole words; an empty image (no sensor) moves nothing.
  if (size == 0 || size % 4U != 0) return -1;
  half_transfer_complete = 0;
  if (double_buffering != 0) {
    if (size > kHalfBuffer) return -1;
    dcmiPrepare(&DCMID, &dcmicfg, size, image_buff0, image_buff1);
  } else {
    if (size > MAX_BUFF_SIZE) return -1;
    dcmiPrepare(&DCMID, &dcmicfg, size, image_buff0, nullptr);
  }
  dcmi_prepared = 1;
  return 0;
}

void dcmi_unprepare(void) {
  if (dcmi_prepared != 0) release_driver();
  dcmi_prepared = 0;
}

uint8_t dcmi_is_prepared(void) { return dcmi_prepared; }

void dcmi_capture_start(void) {
  if (dcmi_prepared == 0) return;
  buff0_busy = 0;
  buff1_busy = 0;
  image_ready = 0;
  // Only a ready driver starts: a stream already running goes on, and after
  // an error the waiter hears of it rather than the driver halting.
  if (DCMID.state != DCMI_READY) return;
  if (capture_mode == CAPTURE_CONTINUOUS) dcmiStartStream(&DCMID);
  else dcmiStartOneShot(&DCMID);
}

msg_t dcmi_capture_stop(void) {
  if (dcmi_prepared == 0) return -3;
  if (capture_mode == CAPTURE_ONE_SHOT) return 0;
  // No stream running: nothing to stop.
  if (DCMID.state != DCMI_ACTIVE_STREAM) return 0;
  return dcmiStopStream(&DCMID);
}

int8_t wait_image_ready(void) {
  chMtxLock(&dcmi_lock);
  chSysLock();
  int8_t result;
  if (capture_mode == CAPTURE_ONE_SHOT && image_ready != 0) {
    // The frame of this capture already ended.
    result = 0;
  } else if (dcmi_prepared == 0 || !driver_active()) {
    // No frame is coming: no capture, or it ended in an error.
    result = -1;
  } else {
    chCondWaitS(&dcmi_condvar);
    // Woken by an error, the wait failed, even after earlier frames.
    result = image_ready != 0 && DCMID.state != DCMI_ERROR ? 0 : -1;
  }
  chSysUnlock();
  chMtxUnlock(&dcmi_lock);
  return result;
}

uint8_t* dcmi_get_last_image_ptr(void) {
  if (double_buffering == 0) {
    if (buff0_busy != 0) return nullptr;
    buff0_busy = 1;
    return image_buff0;
  }
  if (buff0_busy != 0 || buff1_busy != 0) return nullptr;
  // In a frame's second half the idle register may already aim at the next
  // buffer: the newest image is known once that frame is in.
  if (half_transfer_complete != 0) (void)wait_image_ready();
  DMA_Stream_TypeDef* s = DCMID.dmastp->stream;
  const uintptr_t newest = (s->CR & DMA_SxCR_CT) != 0 ? static_cast<uintptr_t>(s->M0AR)
                                                      : static_cast<uintptr_t>(s->M1AR);
  if (newest == reinterpret_cast<uintptr_t>(image_buff0)) {
    buff0_busy = 1;
    return image_buff0;
  }
  buff1_busy = 1;
  return image_buff1;
}

void dcmi_release_last_image_ptr(void) {
  buff0_busy = 0;
  buff1_busy = 0;
}

uint8_t* cam_get_last_image_ptr(void) {
  uint8_t* img = dcmi_get_last_image_ptr();
  if (img == nullptr) return nullptr;
  if (cam_get_id() == 0x7670 && cam_get_format() == FORMAT_GREYSCALE) {
    // Two bytes a pixel arrived; the first of each is kept, in place.
    const uint32_t bytes = cam_get_mem_required();
    for (uint32_t i = 0; 2 * i < bytes; ++i) img[i] = img[2 * i];
  }
  return img;
}

uint8_t* dcmi_get_first_buffer_ptr(void) { return image_buff0; }
uint8_t* dcmi_get_second_buffer_ptr(void) { return image_buff1; }
uint8_t dcmi_get_error(void) { return dcmiError; }
void dcmi_reset_error(void) { dcmiError = 0; }

void dcmi_restart(void) {
  if (dcmi_prepared != 0) {
    dcmiError = 0;
    dcmi_prepared = 0;
    dcmiRelease(&DCMID);
  }
  (void)dcmi_prepare();
}
