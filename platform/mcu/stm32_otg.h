// The USB OTG full-speed core of the STM32F407 in device mode (reference
// manual RM0090, "USB on-the-go full-speed"), reduced to what the firmware
// and the USB driver's low-level part need:
//
//  - registers: GCCFG (transceiver power, VBUS sensing) and DCTL (soft
//    disconnect), the only two the firmware or the driver program by value;
//  - the D+ pull-up: on while the transceiver is powered, VBUS is sensed
//    (or sensing is off, NOVBUSSENS) and the core is not soft-disconnected;
//  - the device address filter, endpoint 0 and three more endpoints, each
//    moving a transfer as packets of at most its maximum size (an IN
//    transfer completes after its last byte, an OUT transfer after a short
//    packet or when full), STALL and NAK handshakes;
//  - interrupts to the driver: bus reset, suspend (3 ms of idle bus after
//    the host went away), start of frame, SETUP, transfer complete.
//
// FIFOs, DMA, the data toggles and the host and OTG roles are not modelled:
// transfers read and write the driver's buffers directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "register.h"
#include "timeline.h"
#include "usb_link.h"
#include "vm_time.h"

// GCCFG: general core configuration.
inline constexpr std::uint32_t GCCFG_PWRDWN = 1u << 16;    // transceiver on
inline constexpr std::uint32_t GCCFG_VBUSASEN = 1u << 18;  // VBUS sensing, A device
inline constexpr std::uint32_t GCCFG_VBUSBSEN = 1u << 19;  // VBUS sensing, B device
inline constexpr std::uint32_t GCCFG_SOFOUTEN = 1u << 20;  // SOF pulse on a pin
inline constexpr std::uint32_t GCCFG_NOVBUSSENS = 1u << 21;
// DCTL: device control.
inline constexpr std::uint32_t DCTL_RWUSIG = 1u << 0;
inline constexpr std::uint32_t DCTL_SDIS = 1u << 1;  // soft disconnect

namespace mcu {
class OtgFs;
}

struct stm32_otg_t {
  explicit stm32_otg_t(mcu::OtgFs* core);
  mcu::Reg32 DCTL;
  mcu::Reg32 GCCFG;
};

namespace mcu {

class OtgFs final : public RegisterModel, public vm::UsbDevicePort {
 public:
  static constexpr int kEndpoints = 4;  // endpoint 0 and three more
  static constexpr std::uint16_t kEp0PacketSize = 64;
  // USB 2.0 7.1.7.6: a device suspends after 3 ms without bus activity.
  static constexpr vm::Time kSuspendDetect = 3 * vm::kMillisecond;
  static constexpr vm::Time kFrame = 1 * vm::kMillisecond;  // full-speed frame

  enum Id { kGccfg, kDctl };
  enum class EpType { kControl, kIsochronous, kBulk, kInterrupt };

  // What the core's interrupt vector serves: the USB driver's low-level
  // part. Called in interrupt context (from the host's bus events).
  class Interrupts {
   public:
    virtual ~Interrupts() = default;
    virtual void bus_reset() = 0;
    virtual void suspend() = 0;
    virtual void start_of_frame() = 0;
    virtual void setup_received(const std::array<std::uint8_t, 8>& packet) = 0;
    virtual void in_complete(int ep, std::size_t count) = 0;
    virtual void out_complete(int ep, std::size_t count) = 0;
  };

  OtgFs();
  ~OtgFs() override;
  OtgFs(const OtgFs&) = delete;
  OtgFs& operator=(const OtgFs&) = delete;

  stm32_otg_t* regs() { return &regs_; }

  // ---- register face
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // ---- driver face (what the low-level driver programs)
  void set_interrupts(Interrupts* irq) { irq_ = irq; }
  void enable_sof_interrupt(bool on);
  void set_address(std::uint8_t address) { address_ = address & 0x7F; }
  // Opens the IN side when `in_max` > 0 and the OUT side when `out_max` > 0.
  void enable_endpoint(int ep, EpType type, std::uint16_t in_max, std::uint16_t out_max);
  // Every endpoint but 0 closed, their transfers dropped.
  void disable_endpoints();
  void start_in(int ep, const std::uint8_t* buf, std::size_t n);
  void start_out(int ep, std::uint8_t* buf, std::size_t n);
  void stall_in(int ep, bool on);
  void stall_out(int ep, bool on);
  bool in_stalled(int ep) const;
  bool out_stalled(int ep) const;
  bool in_enabled(int ep) const;
  bool out_enabled(int ep) const;
  std::uint16_t frame_number() const { return frame_; }

  // ---- host face (the cable)
  void vbus(bool on) override;
  bool connected() const override;
  void bus_reset() override;
  vm::UsbHandshake control(std::uint8_t address, const vm::UsbSetup& setup,
                           std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) override;
  vm::UsbHandshake out_packet(std::uint8_t address, int ep, std::span<const std::uint8_t> data) override;
  vm::UsbHandshake in_packet(std::uint8_t address, int ep, std::vector<std::uint8_t>& data) override;

  // ---- test face
  std::uint8_t address() const { return address_; }
  // Firmware misuse, gaps of the model, and packets refused from the host.
  const std::vector<std::string>& guest_errors() const { return guest_errors_; }
  const std::vector<std::string>& unimplemented() const { return unimplemented_; }
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  struct InSide {
    bool enabled = false;
    bool stalled = false;
    bool active = false;
    std::uint16_t max = 0;
    const std::uint8_t* buf = nullptr;
    std::size_t size = 0;
    std::size_t sent = 0;
  };
  struct OutSide {
    bool enabled = false;
    bool stalled = false;
    bool active = false;
    std::uint16_t max = 0;
    std::uint8_t* buf = nullptr;
    std::size_t size = 0;
    std::size_t received = 0;
  };
  struct Endpoint {
    EpType type = EpType::kControl;
    InSide in;
    OutSide out;
  };

  bool valid_ep(int ep) const { return ep >= 0 && ep < kEndpoints; }
  bool addressed(std::uint8_t address) const;
  void close_endpoint(int ep);
  std::size_t send_packet(int ep, std::vector<std::uint8_t>& into);
  void receive_packet(int ep, std::span<const std::uint8_t> data);
  void update_connection();
  void bus_lost();
  static void on_suspend(void* self);
  static void on_frame(void* self);
  void guest_error(const std::string& what);
  void gap(const std::string& what);
  vm::UsbHandshake refuse(const std::string& what);

  stm32_otg_t regs_;
  Interrupts* irq_ = nullptr;
  std::uint32_t gccfg_ = 0;
  std::uint32_t dctl_ = 0;
  bool vbus_ = false;
  bool connected_ = false;  // last pull-up state told to the host
  bool bus_running_ = false;  // reset by a host that still drives the bus
  bool sof_enabled_ = false;
  std::uint8_t address_ = 0;
  std::uint16_t frame_ = 0;
  std::array<Endpoint, kEndpoints> eps_{};
  vm::Event suspend_event_;
  vm::Event frame_event_;
  std::vector<std::string> guest_errors_;
  std::vector<std::string> unimplemented_;
  std::vector<std::string> refused_;
};

// The one OTG FS core of the chip; it is the device end of vm::usb_link().
OtgFs& otg_fs();

}  // namespace mcu

#define OTG_FS (mcu::otg_fs().regs())
