#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus_map.h"
#include "cortex_core.h"
#include "cpu.h"
#include "faults.h"
#include "flash_model.h"
#include "trace.h"

using mcu::FlashInterface;

// The way a trapped store into flash reaches the model (below).
extern "C" char tarlo2_flash_trampoline[];
extern "C" void tarlo2_flash_store(const std::uint64_t* frame);

FLASH_TypeDef::FLASH_TypeDef(FlashInterface* f)
    : ACR(f, FlashInterface::kAcr), KEYR(f, FlashInterface::kKeyr), OPTKEYR(f, FlashInterface::kOptkeyr),
      SR(f, FlashInterface::kSr), CR(f, FlashInterface::kCr), OPTCR(f, FlashInterface::kOptcr) {}

namespace mcu {
namespace {

constexpr std::uint32_t kSrErrors =
    FLASH_SR_OPERR | FLASH_SR_WRPERR | FLASH_SR_PGAERR | FLASH_SR_PGPERR | FLASH_SR_PGSERR;
constexpr std::uint32_t kSrWriteOneToClear = FLASH_SR_EOP | kSrErrors;
constexpr std::uint32_t kCrWritable = FLASH_CR_PG | FLASH_CR_SER | FLASH_CR_MER | FLASH_CR_SNB |
                                      FLASH_CR_PSIZE | FLASH_CR_EOPIE | FLASH_CR_ERRIE;
constexpr std::uint32_t kAcrWritable = FLASH_ACR_LATENCY | FLASH_ACR_PRFTEN | FLASH_ACR_ICEN |
                                       FLASH_ACR_DCEN | FLASH_ACR_ICRST | FLASH_ACR_DCRST;
// Programming rows are 128 bits wide.
constexpr std::uint32_t kRowBytes = 16;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

int FlashInterface::sector_at(std::uint32_t offset) {
  for (int i = kSectorCount - 1; i >= 0; --i) {
    const Sector& s = kSectors[static_cast<std::size_t>(i)];
    if (offset >= s.offset) return offset < s.offset + s.size ? i : -1;
  }
  return -1;
}

FlashInterface::FlashInterface(std::span<std::uint8_t, kSize> memory)
    : RegisterModel(Bus::kAhb), memory_(memory), regs_(this) {
  std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
  bus_map(&regs_, sizeof regs_);
}

FlashInterface::~FlashInterface() { detach_file(); }

void FlashInterface::reset() {
  acr_ = 0;
  cr_ = FLASH_CR_LOCK;
  sr_ = 0;
  key_stage_ = 0;
  locked_out_ = false;
}

void FlashInterface::factory_reset() {
  std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
  persist(0, kSize);
  reset();
  power_cut_armed_ = false;
  erase_cut_armed_ = false;
  power_lost_ = false;
  programmed_bytes_ = 0;
  erase_counts_.fill(0);
  busy_time_ = 0;
  guest_errors_.clear();
  unimplemented_.clear();
}

void FlashInterface::cut_power_after(std::size_t bytes) {
  power_cut_armed_ = true;
  power_budget_ = bytes;
  power_lost_ = bytes == 0;
}

void FlashInterface::cut_power_during_erase(std::size_t bytes) {
  erase_cut_armed_ = true;
  erase_cut_bytes_ = bytes;
}

void FlashInterface::restore_power() {
  power_cut_armed_ = false;
  erase_cut_armed_ = false;
  power_lost_ = false;
  reset();
}

// ------------------------------------------------------------------ registers

std::uint32_t FlashInterface::read_reg(int id) {
  switch (id) {
    case kAcr: return acr_;
    case kKeyr:
    case kOptkeyr: return 0;  // write-only
    case kSr: return sr_;
    case kCr: return cr_;
    case kOptcr: return kOptcrReset;
    default: return 0;
  }
}

void FlashInterface::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  value &= mask;
  switch (id) {
    case kAcr: acr_ = value & kAcrWritable; break;
    case kKeyr: write_keyr(value); break;
    case kSr: sr_ &= ~(value & kSrWriteOneToClear); break;
    case kCr: write_cr(value); break;
    case kOptkeyr:
    case kOptcr: gap("option bytes are not modelled (write " + hex(value) + ")"); break;
    default: break;
  }
}

void FlashInterface::write_keyr(std::uint32_t value) {
  if (locked_out_) return;  // the interface already answers with bus errors
  const bool expected =
      (cr_ & FLASH_CR_LOCK) != 0 && (key_stage_ == 0 ? value == FLASH_KEY1 : value == FLASH_KEY2);
  if (!expected) {
    // The chip answers a wrong sequence with a bus error and keeps FLASH_CR
    // locked until the next reset.
    locked_out_ = true;
    key_stage_ = 0;
    cr_ |= FLASH_CR_LOCK;
    guest_error("wrong key sequence (" + hex(value) + "): FLASH_CR locked until reset");
    if (on_bus_error) on_bus_error("FLASH_KEYR");
    return;
  }
  if (key_stage_ == 0) {
    key_stage_ = 1;
  } else {
    key_stage_ = 0;
    cr_ &= ~FLASH_CR_LOCK;
  }
}

void FlashInterface::write_cr(std::uint32_t value) {
  if (cr_ & FLASH_CR_LOCK) return;  // locked: writes are ignored
  cr_ = value & kCrWritable;
  if (value & FLASH_CR_LOCK) {
    cr_ |= FLASH_CR_LOCK;
    key_stage_ = 0;
    return;
  }
  if (value & FLASH_CR_STRT) start_operation();
}

int FlashInterface::psize_index() const {
  return std::min<int>(static_cast<int>((cr_ & FLASH_CR_PSIZE) >> FLASH_CR_PSIZE_Pos), 2);
}

void FlashInterface::start_operation() {
  if ((sr_ & FLASH_SR_BSY) || power_lost_) return;
  const auto p = static_cast<std::size_t>(psize_index());
  if ((cr_ & FLASH_CR_PSIZE) == FLASH_CR_PSIZE) gap("x64 parallelism (needs VPP), timed as x32");
  if (cr_ & FLASH_CR_MER) {
    vm::trace().line("flash", "mass erase");
    erase_range(0, kSize, kMassErase[p]);
    for (auto& n : erase_counts_) ++n;
    return;
  }
  if (!(cr_ & FLASH_CR_SER)) {
    guest_error("STRT without SER or MER");
    return;
  }
  const int snb = static_cast<int>((cr_ & FLASH_CR_SNB) >> FLASH_CR_SNB_Pos);
  if (snb >= kSectorCount) {
    guest_error("sector erase of SNB " + std::to_string(snb) + ", not a sector of this chip");
    return;
  }
  const Sector& s = kSectors[static_cast<std::size_t>(snb)];
  const vm::Time t = s.size == 0x4000    ? kErase16k[p]
                     : s.size == 0x10000 ? kErase64k[p]
                                         : kErase128k[p];
  vm::trace().line("flash", "erase sector %d", snb);
  erase_range(s.offset, s.size, t);
  ++erase_counts_[static_cast<std::size_t>(snb)];
}

void FlashInterface::erase_range(std::uint32_t offset, std::uint32_t size, vm::Time duration) {
  if (power_lost_) return;
  if (erase_cut_armed_) {
    size = static_cast<std::uint32_t>(std::min<std::size_t>(size, erase_cut_bytes_));
    erase_cut_armed_ = false;
    power_lost_ = true;
  }
  std::fill_n(memory_.begin() + offset, size, std::uint8_t{0xFF});
  persist(offset, size);
  sync_file();
  finish_operation(duration);
}

void FlashInterface::finish_operation(vm::Time duration) {
  sr_ |= FLASH_SR_BSY;
  busy_time_ += duration;
  stall_owed_ += duration;
  finish_after_access();
}

void FlashInterface::finish_access() {
  if ((sr_ & FLASH_SR_BSY) == 0) return;
  // Instruction fetches wait for the flash: the whole core stalls. BSY is
  // therefore never seen set by code running from flash.
  const vm::Time t = stall_owed_;
  stall_owed_ = 0;
  vm::cpu().stall(t);
  sr_ &= ~FLASH_SR_BSY;
  if (cr_ & FLASH_CR_EOPIE) sr_ |= FLASH_SR_EOP;
}

void FlashInterface::program(std::uint32_t offset, std::uint32_t value, unsigned size) {
  store(offset, value, size);
  finish_access();
}

void FlashInterface::flag_error(std::uint32_t flags, const std::string& what) {
  sr_ |= flags;
  if (cr_ & FLASH_CR_ERRIE) sr_ |= FLASH_SR_OPERR;
  guest_error(what);
}

// --------------------------------------------------------------- programming

void FlashInterface::store(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (offset >= kSize || size > kSize - offset) {
    guest_error("programming store outside main memory");
    return;
  }
  // Protection and the sequence come first: the write must be a program
  // operation of an unlocked interface with no erase selected.
  if ((cr_ & FLASH_CR_LOCK) || !(cr_ & FLASH_CR_PG) || (cr_ & (FLASH_CR_SER | FLASH_CR_MER))) {
    flag_error(FLASH_SR_PGSERR, "store to flash " + hex(FLASH_BASE + offset) +
                                    " outside a programming sequence (CR " + hex(cr_) + ")");
    return;
  }
  const unsigned width = 1u << ((cr_ & FLASH_CR_PSIZE) >> FLASH_CR_PSIZE_Pos);
  if (size != width) {
    flag_error(FLASH_SR_PGPERR, std::to_string(size) + "-byte store with PSIZE of " +
                                    std::to_string(width) + " bytes");
    return;
  }
  if (offset % kRowBytes + size > kRowBytes) {
    flag_error(FLASH_SR_PGAERR, "store at " + hex(FLASH_BASE + offset) + " crosses a flash row");
    return;
  }
  if (power_lost_) return;
  for (unsigned i = 0; i < size; ++i) {
    if (power_cut_armed_) {
      if (power_budget_ == 0) {
        power_lost_ = true;
        break;
      }
      --power_budget_;
    }
    // Programming only turns bits from 1 to 0.
    memory_[offset + i] &= static_cast<std::uint8_t>(value >> (8 * i));
    ++programmed_bytes_;
  }
  if (power_cut_armed_ && power_budget_ == 0) power_lost_ = true;
  persist(offset, size);
  finish_operation(kProgramTime);
}

// ----------------------------------------------------------------- the file

bool FlashInterface::attach_file(const std::string& path, std::string& error) {
  detach_file();
  file_error_.clear();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = path + ": in use by another run";
    ::close(fd);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (st.st_size == 0) {
    std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
  } else if (static_cast<std::uint64_t>(st.st_size) == kSize) {
    std::size_t done = 0;
    while (done < kSize) {
      const ssize_t n = ::pread(fd, memory_.data() + done, kSize - done, static_cast<off_t>(done));
      if (n <= 0) {
        error = path + ": cannot read the flash image";
        ::close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  } else {
    error = path + ": not a flash image (" + std::to_string(st.st_size) + " bytes, expected " +
            std::to_string(kSize) + ")";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  if (st.st_size == 0) persist(0, kSize);
  return true;
}

void FlashInterface::sync_file() {
  if (fd_ >= 0 && ::fsync(fd_) != 0 && file_error_.empty())
    file_error_ = path_ + ": sync failed: " + std::strerror(errno);
}

void FlashInterface::detach_file() {
  if (fd_ < 0) return;
  sync_file();
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void FlashInterface::persist(std::uint32_t offset, std::size_t size) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, memory_.data() + offset + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n <= 0) {
      if (file_error_.empty()) file_error_ = path_ + ": write failed: " + std::strerror(n == 0 ? ENOSPC : errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// --------------------------------------------------------------- complaints

void FlashInterface::guest_error(const std::string& what) {
  guest_errors_.push_back(what);
  vm::trace().line("flash", "guest error: %s", what.c_str());
}

void FlashInterface::gap(const std::string& what) {
  unimplemented_.push_back(what);
  vm::trace().line("flash", "unimplemented: %s", what.c_str());
}

// ------------------------------------------------------------ the mapping

namespace {

constexpr std::size_t kPage = 4096;

[[noreturn]] void cannot_map(const char* what) {
  std::fprintf(stderr, "tarlo2: cannot map the flash at 0x%08X: %s: %s\n", FLASH_BASE, what, std::strerror(errno));
  std::exit(1);
}

// Main memory: the model's writable view, and the firmware's read-only
// one at FLASH_BASE on the same pages (a second mapping of shared memory:
// no file, so no file size limit of the run applies). Reserved pages on
// either side.
std::span<std::uint8_t, FlashInterface::kSize> map_main_memory() {
  constexpr std::size_t kSize = FlashInterface::kSize;
  void* rw = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (rw == MAP_FAILED) cannot_map("the model's view");
  auto* base = reinterpret_cast<void*>(std::uintptr_t{FLASH_BASE});
  // The address range must be free: taken here first, then replaced.
  if (mmap(reinterpret_cast<std::uint8_t*>(base) - kPage, kSize + 2 * kPage, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != reinterpret_cast<std::uint8_t*>(base) - kPage)
    cannot_map("the address is taken");
  if (mremap(rw, 0, kSize, MREMAP_MAYMOVE | MREMAP_FIXED, base) != base) cannot_map("the firmware's view");
  if (mprotect(base, kSize, PROT_READ) != 0) cannot_map("read-only");
  return std::span<std::uint8_t, kSize>(static_cast<std::uint8_t*>(rw), kSize);
}

// A store instruction of the firmware into flash, as decoded.
struct Store {
  unsigned size;
  std::uint64_t value;
  std::size_t length;  // of the instruction
};

// x86-64 MOV to memory from a register (88, 89) or an immediate (C6, C7),
// with operand-size, address-size, segment and REX prefixes: what a
// compiler emits for a volatile store.
bool decode_store(const std::uint8_t* ip, const greg_t* regs, Store& out) {
  static constexpr int kGreg[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                    REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  std::size_t i = 0;
  bool word = false;
  for (;; ++i) {
    const std::uint8_t b = ip[i];
    if (b == 0x66) word = true;
    // Segment overrides and the address size leave the store as it is.
    else if (b != 0x2E && b != 0x3E && b != 0x26 && b != 0x36 && b != 0x64 && b != 0x65 && b != 0x67) break;
  }
  std::uint8_t rex = 0;
  if ((ip[i] & 0xF0) == 0x40) rex = ip[i++];
  const std::uint8_t op = ip[i++];
  const std::uint8_t modrm = ip[i++];
  const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
  if (mod == 3) return false;
  if (rm == 4) {
    const std::uint8_t sib = ip[i++];
    if (mod == 0 && (sib & 7) == 5) i += 4;
  } else if (mod == 0 && rm == 5) {
    i += 4;  // RIP-relative
  }
  if (mod == 1) i += 1;
  else if (mod == 2) i += 4;
  const bool wide = (rex & 0x08) != 0;
  const unsigned r = reg | ((rex & 0x04) != 0 ? 8u : 0u);
  const auto greg = [&](unsigned n) { return static_cast<std::uint64_t>(regs[kGreg[n]]); };
  switch (op) {
    case 0x88:
      out.size = 1;
      // Without REX, 4 to 7 are AH, CH, DH and BH.
      out.value = rex == 0 && reg >= 4 ? (greg(reg - 4) >> 8) & 0xFF : greg(r) & 0xFF;
      break;
    case 0x89:
      out.size = wide ? 8 : word ? 2 : 4;
      out.value = greg(r);
      break;
    case 0xC6:
      if (reg != 0) return false;
      out.size = 1;
      out.value = ip[i++];
      break;
    case 0xC7: {
      if (reg != 0) return false;
      out.size = wide ? 8 : word ? 2 : 4;
      std::int32_t imm = 0;
      if (word) {
        std::int16_t w;
        std::memcpy(&w, ip + i, 2);
        imm = w;
        i += 2;
      } else {
        std::memcpy(&imm, ip + i, 4);
        i += 4;
      }
      out.value = static_cast<std::uint64_t>(static_cast<std::int64_t>(imm));
      break;
    }
    default: return false;
  }
  out.length = i;
  return true;
}

// The red zone of the interrupted code, and the frame handed to the
// trampoline below it: where to go on, the store's offset and size, its
// value.
constexpr std::uintptr_t kRedZone = 128;
constexpr std::uintptr_t kFrame = 24;

bool trap_store(const vm::MemoryFault& f) {
  if (!f.write || f.context == nullptr) return false;
  if (f.address < FLASH_BASE || f.address - FLASH_BASE >= FlashInterface::kSize) return false;
  greg_t* regs = static_cast<ucontext_t*>(f.context)->uc_mcontext.gregs;
  Store st{};
  if (!decode_store(reinterpret_cast<const std::uint8_t*>(f.pc), regs, st)) return false;
  // The store goes through the model in the code's own context, on its
  // stack, where the model may let time pass; then the code goes on after it.
  const std::uintptr_t sp = static_cast<std::uintptr_t>(regs[REG_RSP]) - kRedZone - kFrame;
  auto* frame = reinterpret_cast<std::uint64_t*>(sp);
  frame[0] = f.pc + st.length;
  frame[1] = (f.address - FLASH_BASE) | (static_cast<std::uint64_t>(st.size) << 32);
  frame[2] = st.value;
  regs[REG_RSP] = static_cast<greg_t>(sp);
  regs[REG_RIP] = reinterpret_cast<greg_t>(tarlo2_flash_trampoline);
  return true;
}

}  // namespace

// Saves what the interrupted code may hold (the scratch registers, the
// flags, the x87 and SSE state), has the model apply the store, restores
// it all, and returns past the store and the frame to the code's own stack.
asm(R"(
  .text
  .globl tarlo2_flash_trampoline
  .type tarlo2_flash_trampoline, @function
tarlo2_flash_trampoline:
  pushfq
  push %rax
  push %rcx
  push %rdx
  push %rsi
  push %rdi
  push %r8
  push %r9
  push %r10
  push %r11
  push %rbp
  mov %rsp, %rbp
  lea 96(%rsp), %rdi
  and $-16, %rsp
  sub $512, %rsp
  fxsave (%rsp)
  call tarlo2_flash_store
  fxrstor (%rsp)
  mov %rbp, %rsp
  pop %rbp
  pop %r11
  pop %r10
  pop %r9
  pop %r8
  pop %rdi
  pop %rsi
  pop %rdx
  pop %rcx
  pop %rax
  popfq
  ret $144
  .size tarlo2_flash_trampoline, .-tarlo2_flash_trampoline
)");
static_assert(kRedZone + kFrame - 8 == 144, "the trampoline's ret pops the frame and the red zone");

extern "C" void tarlo2_flash_store(const std::uint64_t* frame) {
  const auto offset = static_cast<std::uint32_t>(frame[0]);
  const auto size = static_cast<unsigned>(frame[0] >> 32);
  mcu::flash().program(offset, static_cast<std::uint32_t>(frame[1]), size);
}

FlashInterface& flash() {
  static FlashInterface instance{map_main_memory()};
  return instance;
}

FLASH_TypeDef* flash_regs() { return flash().regs(); }

namespace {
// The memory reads erased from the first instruction on, even before the
// model is first used; its stores reach the model from then on.
[[maybe_unused]] const bool kPoweredOn = (flash(), install_core_faults(), vm::add_page_trap(&trap_store), true);
}  // namespace

}  // namespace mcu
