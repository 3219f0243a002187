// The digital camera interface DCMI: 8-bit data sampled on the pixel clock
// with hardware synchronisation, packed four bytes to a word (the first
// byte in bits 7:0) into a FIFO of eight words, each word a DMA request
// of the DCMI line; continuous and snapshot capture, the frame capture
// rate (every frame, every second, every fourth), the raw, masked and
// clear interrupt registers and the interrupt line.
//
// A frame comes from the camera bus (vm::CameraBus) when it begins. Capture
// starts with the first frame that begins while CAPTURE and ENABLE are set.
// The bytes are not clocked one by one: the model wakes when the words up
// to the DMA stream's next flag (or the frame's last word) have arrived,
// and hands them over at that instant, so the stream's half and complete
// interrupts fall where they would. Without a stream serving the request
// the FIFO fills; the ninth word is an overrun (OVR), and the rest of that
// frame is lost. The frame end (FRAME) follows the frame's last line at
// its VSYNC. Clearing CAPTURE during a continuous capture stops it at the
// end of the current frame; the bit reads 1 until then. In snapshot mode
// CAPTURE clears itself after the frame.
//
// Not modelled, and reported when used: crop, JPEG, embedded synchronisation
// and the 10-, 12- and 14-bit data modes. The polarity bits are kept; the
// camera bus gives frames, not edges, so they change nothing.
//
// Trace: "dcmi frame n=WORDS" at each captured frame's end, "dcmi overrun"
// at an overrun.
#pragma once

#include <array>
#include <cstdint>

#include "board_interface.h"
#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "stm32_dcmi.h"

namespace mcu {

class Dcmi final : public RegisterModel {
 public:
  static constexpr unsigned kFifoWords = 8;
  Dcmi();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // ---- test face
  // An overrun now, as a stalled bus matrix would cause: OVR, the rest of
  // the frame under way lost.
  void inject_overrun();
  std::uint64_t frames_captured() const { return frames_captured_; }
  const ModelLog& log() const { return log_; }
  DCMI_TypeDef* regs() { return &regs_; }

 private:
  void frame_begins(const vm::CameraFrame& f);
  void deliver_until(vm::Time t);
  void push_word(std::uint32_t w);
  void overrun();
  void arm_next();
  static void block_due(void* self);
  static void frame_end(void* self);
  void update_line();
  bool capturing() const { return (cr_ & (DCMI_CR_ENABLE | DCMI_CR_CAPTURE)) == (DCMI_CR_ENABLE | DCMI_CR_CAPTURE); }

  std::uint32_t cr_ = 0, ier_ = 0, ris_ = 0, escr_ = 0, esur_ = 0, cwstrt_ = 0, cwsize_ = 0;
  std::uint32_t dr_ = 0;
  std::array<std::uint32_t, kFifoWords> fifo_{};
  unsigned fifo_count_ = 0;
  unsigned skip_count_ = 0;  // frames passed over by the capture rate

  // The frame being captured.
  vm::CameraFrame frame_;
  const std::uint8_t* bytes_ = nullptr;
  bool in_frame_ = false;
  bool lost_ = false;          // overrun: the rest of the frame is dropped
  bool stop_at_end_ = false;   // CAPTURE cleared during a continuous capture
  std::uint64_t total_bytes_ = 0;
  std::uint64_t next_word_ = 0;  // words handed over so far
  std::uint64_t frames_captured_ = 0;

  ModelEvent block_;
  ModelEvent end_;
  ModelLog log_;
  DCMI_TypeDef regs_;
};

Dcmi& dcmi();

}  // namespace mcu
