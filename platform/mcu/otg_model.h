// The USB OTG full-speed core in device mode, at its registers: the D+
// pull-up (transceiver powered, VBUS sensed or sensing off, no soft
// disconnect), bus reset and enumeration, suspend after 3 ms of idle bus,
// start of frame; the shared receive FIFO that SETUP and OUT packets land
// in with their status words (GRXSTSR/GRXSTSP), the transmit FIFO of each
// IN endpoint, sized by GRXFSIZ and DIEPTXFx; the endpoints' control,
// interrupt and transfer-size registers, whose packet and byte counts the
// core counts down as packets go; STALL and NAK handshakes, global IN and
// OUT NAK; and the interrupt tree (endpoint bits, DAINT, GINTSTS, the
// masks) up to the core's one interrupt line.
//
// The host end (vm::UsbDevicePort) works a transaction at a time. Where
// the host would retry a NAKed token until the firmware has answered, the
// core lets the interrupts pending at that instant run first (a handler
// taking a SETUP and queuing the reply), so a transfer completes within
// one bus event. Host mode, OTG negotiation, the data toggles, isochronous
// endpoints and remote wake-up are not modelled and reported when used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "stm32_otg.h"
#include "timeline.h"
#include "usb_link.h"
#include "vm_time.h"

namespace mcu {

class OtgFs final : public RegisterModel, public vm::UsbDevicePort {
 public:
  static constexpr int kEndpoints = OTG_ENDPOINTS;
  // The FIFO memory of the full-speed core: 1.25 Kbytes.
  static constexpr std::uint32_t kFifoWords = 320;
  // USB 2.0 7.1.7.6: a device suspends after 3 ms without bus activity.
  static constexpr vm::Time kSuspendDetect = 3 * vm::kMillisecond;
  static constexpr vm::Time kFrame = 1 * vm::kMillisecond;  // full-speed frame

  OtgFs();
  ~OtgFs() override;
  OtgFs(const OtgFs&) = delete;
  OtgFs& operator=(const OtgFs&) = delete;

  stm32_otg_t* regs() { return &regs_; }
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // ---- host face (the cable)
  void vbus(bool on) override;
  bool connected() const override;
  void bus_reset() override;
  vm::UsbHandshake control(std::uint8_t address, const vm::UsbSetup& setup, std::span<const std::uint8_t> out,
                           std::vector<std::uint8_t>& in) override;
  vm::UsbHandshake out_packet(std::uint8_t address, int ep, std::span<const std::uint8_t> data) override;
  vm::UsbHandshake in_packet(std::uint8_t address, int ep, std::vector<std::uint8_t>& data) override;

  // ---- test face
  const std::vector<std::string>& guest_errors() const { return log_.guest_errors(); }
  const std::vector<std::string>& unimplemented() const { return log_.unimplemented(); }
  // Packets refused from the host (a babbling or misdirected host).
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  struct InEp {
    std::uint32_t ctl = 0, intr = 0, tsiz = 0;
  };
  struct OutEp {
    std::uint32_t ctl = 0, intr = 0, tsiz = 0;
  };
  // One entry of the receive FIFO: its status word and the packet's bytes.
  struct RxEntry {
    std::uint32_t status;
    std::vector<std::uint8_t> data;
  };

  bool device_mode() const { return (gusbcfg_ & GUSBCFG_FHMOD) == 0; }
  bool addressed(std::uint8_t address) const;
  std::uint16_t in_max(int ep) const;
  std::uint16_t out_max(int ep) const;
  // Words of FIFO memory, free and used.
  std::uint32_t rx_capacity() const;
  std::uint32_t rx_used() const;
  std::uint32_t tx_capacity(int fifo) const;
  std::uint32_t tx_space(int fifo) const;
  bool tx_empty(int fifo) const;
  int tx_fifo_of(int ep) const;
  std::uint32_t gintsts() const;
  std::uint32_t daint() const;

  void core_reset();
  void write_in_ctl(int ep, std::uint32_t value);
  void write_out_ctl(int ep, std::uint32_t value);
  void write_dctl(std::uint32_t value);
  std::uint32_t pop_fifo();
  void finish_rx_entry();
  void push_fifo(int ep, std::uint32_t word);

  // A packet on the wire; false when the endpoint NAKs it.
  bool take_in_packet(int ep, std::vector<std::uint8_t>& into);
  vm::UsbHandshake give_out_packet(int ep, std::span<const std::uint8_t> data);
  bool accept_setup(const vm::UsbSetup& setup);
  // Lets the firmware's interrupts pending now run, as the host's retries
  // of a NAKed token would.
  void settle();

  void update_connection();
  void bus_lost();
  static void on_suspend(void* self);
  static void on_frame(void* self);
  void schedule_frames();
  vm::UsbHandshake refuse(const std::string& what);
  void update();

  stm32_otg_t regs_;
  std::uint32_t gotgint_ = 0, gahbcfg_ = 0, gusbcfg_ = 0x00000A00, gintsts_ = 0, gintmsk_ = 0;
  std::uint32_t grxfsiz_ = 0x200, dieptxf0_ = 0x02000200, gccfg_ = 0;
  std::array<std::uint32_t, 3> dieptxf_ = {0x02000400, 0x02000600, 0x02000800};
  std::uint32_t dcfg_ = 0x02200000, dctl_ = 0, diepmsk_ = 0, doepmsk_ = 0, daintmsk_ = 0;
  std::uint32_t dvbusdis_ = 0x17D7, dvbuspulse_ = 0x5B8, diepempmsk_ = 0, pcgcctl_ = 0;
  std::array<InEp, OTG_ENDPOINTS> in_{};
  std::array<OutEp, OTG_ENDPOINTS> out_{};
  std::deque<RxEntry> rx_;
  bool rx_popped_ = false;     // the front entry's status was popped: its data is being read
  std::size_t rx_read_ = 0;    // bytes of the front entry read
  std::array<std::deque<std::uint32_t>, OTG_ENDPOINTS> tx_{};
  bool ginak_ = false, gonak_ = false;  // global IN and OUT NAK
  bool suspended_ = false;
  bool vbus_ = false;
  bool connected_ = false;    // last pull-up state told to the host
  bool bus_running_ = false;  // reset by a host that still drives the bus
  vm::Time bus_started_ = 0;
  std::uint32_t frame_ = 0;
  ModelEvent suspend_event_;
  ModelEvent frame_event_;
  ModelLog log_{"OTG_FS"};
  std::vector<std::string> refused_;
};

// The one OTG FS core of the chip; it is the device end of vm::usb_link().
OtgFs& otg_fs();

}  // namespace mcu
