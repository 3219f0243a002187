/*
 * Answers SD commands and moves 512-byte blocks between the controller and an image file. The
 * command method runs a state machine: identification leads from idle through ready and ident to
 * standby, selection leads to transfer, and a read or write command sets next_block_ and the state
 * in which read_block or write_block will act. Nothing here waits: callers pass the current
 * instant, and programming is over once that reaches busy_until_. Errors collect in errors_ until
 * a status carries them out. The registers are built once, in the constructor, and the capacity
 * they settle on bounds every block address.
 */
#include "devices/sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "trace.h"

namespace sim {

namespace {

constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kStandardLimit = 2ull << 30;  // bytes a standard-capacity card can address

// Card status bits (R1).
constexpr std::uint32_t kOutOfRange = 1u << 31;
constexpr std::uint32_t kAddressError = 1u << 30;
constexpr std::uint32_t kBlockLenError = 1u << 29;
constexpr std::uint32_t kEraseSeqError = 1u << 28;
constexpr std::uint32_t kWpViolation = 1u << 26;
constexpr std::uint32_t kIllegalCommand = 1u << 22;
constexpr std::uint32_t kReadyForData = 1u << 8;
constexpr std::uint32_t kAppCmd = 1u << 5;

// OCR: 2.7-3.6 V, busy bit (set when powered up), card capacity status.
constexpr std::uint32_t kOcrVoltages = 0x00FF8000u;
constexpr std::uint32_t kOcrReady = 1u << 31;
// The same bit in the argument of ACMD41 is the host's statement that it takes high-capacity
// cards.
constexpr std::uint32_t kOcrCcs = 1u << 30;

// Bits hi..lo of a 128-bit register held as four words, bits 127..96 first.
void put_bits(std::array<std::uint32_t, 4>& r, int hi, int lo, std::uint64_t v) {
  // Bit 0 of v lands on bit lo, and bits of v beyond the field are dropped. A field may cross
  // words: for 69..48, bits 48 to 63 go to the top half of r[2] and bits 64 to 69 to the bottom of
  // r[1].
  for (int b = lo; b <= hi; ++b, v >>= 1) {
    const std::size_t word = static_cast<std::size_t>(3 - b / 32);
    const std::uint32_t bit = 1u << (b % 32);
    r[word] = (v & 1u) != 0 ? (r[word] | bit) : (r[word] & ~bit);
  }
}

// The CRC7 of the register's first fifteen bytes, in bits 7..1, and bit 0 set.
void seal(std::array<std::uint32_t, 4>& r) {
  // Covers bits 127..8, most significant first, with the polynomial x^7 + x^3 + 1 (the 0x09
  // below). It must run after the last put_bits on the register, since any later change would
  // leave the checksum stale.
  std::uint8_t crc = 0;
  for (int i = 0; i < 15; ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>(r[static_cast<std::size_t>(i / 4)] >> (24 - 8 * (i % 4)));
    for (int b = 7; b >= 0; --b) {
      const bool in = ((byte >> b) & 1u) != 0;
      const bool top = (crc & 0x40u) != 0;
      crc = static_cast<std::uint8_t>((crc << 1) & 0x7Fu);
      if (in != top) crc ^= 0x09u;
    }
  }
  put_bits(r, 7, 0, (static_cast<std::uint64_t>(crc) << 1) | 1u);
}

}  // namespace

// The descriptor passes to the card, whose destructor closes it; on the failure paths it is closed
// here or was never opened. A partial block at the end of the image is left out: 1300 bytes give 2
// blocks.
std::unique_ptr<SdCard> SdCard::open(const std::string& path, bool read_only, std::string* error) {
  const int fd = ::open(path.c_str(), read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot open SD image " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < kBlock) {
    ::close(fd);
    if (error != nullptr) *error = "SD image " + path + " holds less than one 512-byte block";
    return nullptr;
  }
  return std::unique_ptr<SdCard>(new SdCard(fd, static_cast<std::uint64_t>(st.st_size) / kBlock, read_only, path));
}

// The image's block count must be in blocks_ before make_registers, which reads it and then lowers
// it to what the CSD can express. A card starts out inserted, so the detect pin is driven from
// here on.
SdCard::SdCard(int fd, std::uint64_t image_blocks, bool read_only, std::string path)
    : fd_(fd), blocks_(image_blocks), read_only_(read_only), path_(std::move(path)) {
  eject_ev_.bind(&SdCard::eject_due, this, vm::event_priority::kDevice);
  insert_ev_.bind(&SdCard::insert_due, this, vm::event_priority::kDevice);
  make_registers();
  drive_detect();
}

// Releases the detect pin, so the board no longer sees a card that is gone.
SdCard::~SdCard() {
  if (inserted_) vm::board_interface().pins.drive(vm::kPortE, 7, std::nullopt);
  ::close(fd_);
}

// The CSD says what the card holds, in the units the format allows: the
// largest capacity the image can back.
void SdCard::make_registers() {
  const std::uint64_t bytes = blocks_ * kBlock;
  csd_ = {};
  high_capacity_ = bytes > kStandardLimit;
  std::uint64_t capacity = 0;
  if (high_capacity_) {
    // Capacity counts in units of 512 KiB, stored less one, and the 22-bit field caps it at 2 TiB.
    // A 4 GiB image has 8192 units and stores 8191.
    const std::uint64_t c_size = std::min<std::uint64_t>(bytes / (512 * 1024), 1u << 22) - 1;
    capacity = (c_size + 1) * 512 * 1024;
    put_bits(csd_, 127, 126, 1);
    put_bits(csd_, 69, 48, c_size);
  } else {
    // A standard card's capacity is c * 2^(mult + 2) * 2^len bytes, with c at most 4096. The
    // search keeps the largest product that fits in the image, and on a tie the first found, so
    // the smallest unit. For 64 MiB that is len 9, mult 3 and c 4096, a unit of 16384 bytes.
    int best_len = 9, best_mult = 0;
    std::uint64_t best_c = 1;
    for (int len = 9; len <= 11; ++len) {
      for (int mult = 0; mult <= 7; ++mult) {
        const std::uint64_t unit = (1ull << len) << (mult + 2);
        const std::uint64_t c = std::min<std::uint64_t>(bytes / unit, 4096);
        if (c >= 1 && c * unit > capacity) {
          capacity = c * unit;
          best_len = len, best_mult = mult, best_c = c;
        }
      }
    }
    if (capacity == 0) capacity = kBlock;  // one block: the smallest unit is more
    put_bits(csd_, 83, 80, static_cast<std::uint64_t>(best_len));
    put_bits(csd_, 79, 79, 1);  // READ_BL_PARTIAL
    put_bits(csd_, 73, 62, best_c - 1);
    put_bits(csd_, 61, 50, 0xFFF);  // supply currents
    put_bits(csd_, 49, 47, static_cast<std::uint64_t>(best_mult));
  }
  put_bits(csd_, 119, 112, 0x0E);  // TAAC: 1 ms
  put_bits(csd_, 103, 96, 0x32);   // TRAN_SPEED: 25 MHz
  put_bits(csd_, 95, 84, 0x5B5);   // command classes 0, 2, 4, 5, 7, 8, 10
  // The standard branch has already set this field from its search; a high-capacity card has it
  // fixed at 9, for 512 bytes.
  if (high_capacity_) put_bits(csd_, 83, 80, 9);
  put_bits(csd_, 46, 46, 1);       // ERASE_BLK_EN: erase by block
  put_bits(csd_, 45, 39, 0x7F);    // SECTOR_SIZE
  put_bits(csd_, 28, 26, 2);       // R2W_FACTOR
  put_bits(csd_, 25, 22, 9);       // WRITE_BL_LEN: 512
  put_bits(csd_, 12, 12, read_only_ ? 1 : 0);  // TMP_WRITE_PROTECT
  seal(csd_);
  // The blocks the CSD's capacity names are the ones the card has.
  blocks_ = capacity / kBlock;

  cid_ = {};
  put_bits(cid_, 127, 120, 0x7A);              // manufacturer
  put_bits(cid_, 119, 104, ('T' << 8) | 'L');  // OEM
  const char name[6] = "TLSD1";
  // One character per byte from bits 103..96 down to 71..64; the terminating zero is not stored.
  for (int i = 0; i < 5; ++i) put_bits(cid_, 103 - 8 * i, 96 - 8 * i, static_cast<std::uint8_t>(name[i]));
  put_bits(cid_, 63, 56, 0x10);  // revision 1.0
  // A serial number of the card's size, the same for the same image size.
  put_bits(cid_, 55, 24, static_cast<std::uint32_t>((blocks_ * 2654435761u) ^ 0x5EEDCAFEu));
  put_bits(cid_, 19, 12, 26);  // made in 2026
  put_bits(cid_, 11, 8, 1);    // January
  seal(cid_);
}

// ------------------------------------------------------- slot and detect

void SdCard::drive_detect() {
  // An absent card leaves the pin undriven instead of driving it high, as an open switch does.
  vm::board_interface().pins.drive(vm::kPortE, 7, inserted_ ? std::optional<bool>(false) : std::nullopt);
}

void SdCard::insert() {
  // Inserting a card that is already in must not reset it in the middle of a session.
  if (inserted_) return;
  inserted_ = true;
  reset();
  vm::trace().line("sd", "inserted");
  drive_detect();
}

void SdCard::remove() {
  if (!inserted_) return;
  inserted_ = false;
  reset();
  vm::trace().line("sd", "removed");
  drive_detect();
}

void SdCard::remove_at(vm::Time at) { vm::cpu().schedule_at(eject_ev_, at); }
void SdCard::insert_at(vm::Time at) { vm::cpu().schedule_at(insert_ev_, at); }
// The events carry the card as an untyped pointer, the one given to bind in the constructor, and
// these two turn it back.
void SdCard::eject_due(void* self) { static_cast<SdCard*>(self)->remove(); }
void SdCard::insert_due(void* self) { static_cast<SdCard*>(self)->insert(); }

// Ends the session only: the registers, the block counters and the image stay. With powering_up_
// cleared, the next ACMD41 starts a new power-up period.
void SdCard::reset() {
  state_ = kIdle;
  app_cmd_ = false;
  powering_up_ = false;
  errors_ = 0;
  busy_until_ = 0;
}

// --------------------------------------------------------------- commands

SdCard::State SdCard::state(vm::Time at) {
  // No event ends programming; the change happens when someone asks at or after busy_until_. Code
  // that needs the current state must therefore call this and not read state_.
  if (state_ == kPrg && at >= busy_until_) state_ = kTran;
  return state_;
}

// Reading the status clears the errors, so call it only when the value is really sent. The state
// sits in bits 12..9: an idle transfer state (4) with ready-for-data gives 0x900.
std::uint32_t SdCard::status(vm::Time at) {
  const State s = state(at);
  std::uint32_t v = errors_ | (static_cast<std::uint32_t>(s) << 9);
  if (s == kTran || s == kRcv) v |= kReadyForData;
  if (app_cmd_) v |= kAppCmd;
  errors_ = 0;
  return v;
}

// Callers that change the state call this first when the response has to show the state in which
// the command arrived.
int SdCard::r1(std::array<std::uint32_t, 4>& response, std::uint8_t index, vm::Time at) {
  response[0] = status(at);
  return index;
}

// The argument is a block number on a high-capacity card and a byte address on a standard one, so
// 1024 means block 1024 or block 2. On false the reason is in errors_ and the block must not be
// used.
bool SdCard::block_of(std::uint32_t arg, std::uint64_t* block) {
  if (high_capacity_) {
    *block = arg;
  } else {
    if (arg % kBlock != 0) {
      errors_ |= kAddressError;
      return false;
    }
    *block = arg / kBlock;
  }
  if (*block >= blocks_) {
    errors_ |= kOutOfRange;
    return false;
  }
  return true;
}

// Returns -1 when the card stays silent, otherwise the index field of the response, with 0x3F for
// the responses that carry a register instead of a command index. A break out of either switch
// means an illegal command.
int SdCard::command(std::uint8_t index, std::uint32_t arg, vm::Time at, std::array<std::uint32_t, 4>& response) {
  if (!inserted_) return -1;
  // Taken and cleared before anything else, so that CMD55 affects just the one command after it.
  const bool app = app_cmd_;
  app_cmd_ = false;
  const State s = state(at);
  if (index == 0) {
    reset();
    return -1;  // GO_IDLE_STATE has no response
  }
  if (app) {
    switch (index) {
      case 41:  // SD_SEND_OP_COND
        if (s != kIdle) break;
        // Only the first ACMD41 starts the clock; the host's repeated polling must not push
        // ready_at_ further away.
        if (!powering_up_) {
          powering_up_ = true;
          ready_at_ = at + kPowerUpTime;
        }
        hcs_ = (arg & kOcrCcs) != 0;
        response[0] = kOcrVoltages;
        // An argument without voltage bits is an inquiry: it gets the voltage range but never
        // makes the card ready.
        if (at >= ready_at_ && (arg & kOcrVoltages) != 0) {
          response[0] |= kOcrReady | (high_capacity_ ? kOcrCcs : 0);
          // A high-capacity card stays idle for a host that cannot take it.
          if (!high_capacity_ || hcs_) state_ = kReady;
          else response[0] &= ~kOcrReady;
        }
        return 0x3F;
      case 6:  // SET_BUS_WIDTH: the lines' timing is the controller's
        if (s != kTran) break;
        return r1(response, index, at);
      default:
        // The 0x100 keeps an application command's key apart from that of the plain command with
        // the same number.
        log_.unimplemented(0x100u | index, "application command ACMD%u", index);
        break;
    }
    errors_ |= kIllegalCommand;
    return -1;
  }
  switch (index) {
    case 8:  // SEND_IF_COND: echoes the voltage and the check pattern
      if (s != kIdle) break;
      response[0] = arg & 0xFFFu;
      return index;
    case 55:  // APP_CMD
      app_cmd_ = true;
      return r1(response, index, at);
    case 2:  // ALL_SEND_CID
      if (s != kReady) break;
      state_ = kIdent;
      response = cid_;
      return 0x3F;
    case 3:  // SEND_RELATIVE_ADDR (R6)
      if (s != kIdent && s != kStby) break;
      state_ = kStby;
      {
        const std::uint32_t st = status(at);
        // R6 has room for 16 status bits under the address: status bits 23 and 22 move to 15 and
        // 14, bit 19 moves to 13, and the low 13 stay in place.
        response[0] = (std::uint32_t{kRca} << 16) | ((st >> 8) & 0xC000u) | ((st >> 6) & 0x2000u) | (st & 0x1FFFu);
      }
      return index;
    case 9:   // SEND_CSD
    case 10:  // SEND_CID
      if (s != kStby || (arg >> 16) != kRca) break;
      response = index == 9 ? csd_ : cid_;
      return 0x3F;
    case 7:  // SELECT/DESELECT_CARD
      if ((arg >> 16) != kRca) {
        // Selecting another address deselects this card, which also abandons a read in progress.
        if (s == kTran || s == kData) state_ = kStby;
        return -1;  // another card's address: no answer
      }
      if (s == kStby) {
        // Built before the state changes, so the response reports standby.
        const int r = r1(response, index, at);
        state_ = kTran;
        return r;
      }
      if (s == kPrg || s == kTran) return r1(response, index, at);
      break;
    case 13:  // SEND_STATUS
      if ((arg >> 16) != kRca || s == kIdle || s == kReady || s == kIdent) break;
      return r1(response, index, at);
    case 16:  // SET_BLOCKLEN
      if (s != kTran) break;
      // Set ahead of r1, so this same response carries the error.
      if (!high_capacity_ && arg != kBlock) errors_ |= kBlockLenError;
      return r1(response, index, at);
    case 17:  // READ_SINGLE_BLOCK
    case 18:  // READ_MULTIPLE_BLOCK
    {
      if (s != kTran) break;
      const int r = r1(response, index, at);
      std::uint64_t b = 0;
      if (!block_of(arg, &b)) {
        // The response was filled before the address was checked, so new errors are merged in by
        // hand and cleared, or the next status would report them again.
        response[0] |= errors_;
        errors_ = 0;
        return r;
      }
      state_ = kData;
      multiple_ = index == 18;
      next_block_ = b;
      return r;
    }
    case 24:  // WRITE_BLOCK
    case 25:  // WRITE_MULTIPLE_BLOCK
    {
      if (s != kTran) break;
      const int r = r1(response, index, at);
      std::uint64_t b = 0;
      if (read_only_) {
        response[0] |= kWpViolation;
        return r;
      }
      if (!block_of(arg, &b)) {
        response[0] |= errors_;
        errors_ = 0;
        return r;
      }
      state_ = kRcv;
      multiple_ = index == 25;
      next_block_ = b;
      return r;
    }
    case 12:  // STOP_TRANSMISSION (R1b)
    {
      if (s != kData && s != kRcv) break;
      const int r = r1(response, index, at);
      if (s == kData) state_ = kTran;
      else {
        state_ = kPrg;
        // The last block may still be programming. If it ends at 1250 us, a stop at 1100 us leaves
        // 1250, while a stop at 2000 us moves it to 2000.
        busy_until_ = std::max(busy_until_, at);
      }
      return r;
    }
    case 32:  // ERASE_WR_BLK_START
    case 33:  // ERASE_WR_BLK_END
    {
      if (s != kTran) break;
      std::uint64_t b = 0;
      if (!block_of(arg, &b)) errors_ |= kEraseSeqError;
      else (index == 32 ? erase_start_ : erase_end_) = b;
      return r1(response, index, at);
    }
    case 38:  // ERASE (R1b)
    {
      if (s != kTran) break;
      const int r = r1(response, index, at);
      if (read_only_) {
        response[0] |= kWpViolation;
        return r;
      }
      if (erase_end_ < erase_start_) {
        response[0] |= kEraseSeqError;
        return r;
      }
      // Erased blocks read as zeros (DATA_STAT_AFTER_ERASE 0).
      static const std::array<std::uint8_t, kBlock> zeros{};
      // Both ends are included. Blocks 10 to 13 are four, so the card is busy for 250 + 4 * 2 =
      // 258 us, although the file is changed at once.
      for (std::uint64_t b = erase_start_; b <= erase_end_; ++b)
        if (::pwrite(fd_, zeros.data(), kBlock, static_cast<off_t>(b * kBlock)) != static_cast<ssize_t>(kBlock))
          log_.guest_error(1, "could not erase block %llu of %s", static_cast<unsigned long long>(b), path_.c_str());
      state_ = kPrg;
      busy_until_ = at + kProgramTime + (erase_end_ - erase_start_ + 1) * kEraseTimePerBlock;
      vm::trace().line("sd", "erase %llu..%llu", static_cast<unsigned long long>(erase_start_),
                       static_cast<unsigned long long>(erase_end_));
      return r;
    }
    default:
      log_.unimplemented(index, "command CMD%u", index);
      break;
  }
  // Not a command for this state: the card ignores it and says so next time.
  errors_ |= kIllegalCommand;
  return -1;
}

bool SdCard::read_block(std::uint8_t* block, vm::Time at) {
  if (!inserted_ || state(at) != kData) return false;
  // A multiple read that runs off the end of the card stops here, and the error goes out with the
  // next status.
  if (next_block_ >= blocks_) {
    errors_ |= kOutOfRange;
    state_ = kTran;
    return false;
  }
  if (::pread(fd_, block, kBlock, static_cast<off_t>(next_block_ * kBlock)) != static_cast<ssize_t>(kBlock)) {
    // A failed or short read hands over zeros and still counts as a block delivered.
    std::memset(block, 0, kBlock);
    log_.guest_error(2, "could not read %s", path_.c_str());
  }
  ++next_block_;
  ++blocks_read_;
  // A multiple read stays in the data state until CMD12.
  if (!multiple_) state_ = kTran;
  return true;
}

bool SdCard::write_block(const std::uint8_t* block, vm::Time at) {
  if (!inserted_ || state(at) != kRcv) return false;
  if (next_block_ >= blocks_) {
    errors_ |= kOutOfRange;
    return false;
  }
  // One whole sector per write: the file never holds half of one.
  if (::pwrite(fd_, block, kBlock, static_cast<off_t>(next_block_ * kBlock)) != static_cast<ssize_t>(kBlock)) {
    log_.guest_error(3, "could not write %s", path_.c_str());
    return false;
  }
  // Reached only after a full write, so a failed one leaves the address and the count as they
  // were.
  ++next_block_;
  ++blocks_written_;
  busy_until_ = at + kProgramTime;
  // A single write starts programming by itself; a multiple one keeps receiving, and CMD12 later
  // picks up busy_until_.
  if (!multiple_) state_ = kPrg;
  return true;
}

}  // namespace sim
