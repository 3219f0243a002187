/*
 * Moves data between a caller's serial interface and a motion chip: settings go down into
 * registers and processor memory, and FIFO packets come back as callbacks. Register traffic passes
 * through write_regs and read_regs, which track the selected bank. The state struct mirrors the
 * chip's control registers, so single bits can be changed without reading them back. Initialize
 * must come before the auxiliary setup and the load, because it switches off what those two switch
 * on. Sensor choices and periods are held in the struct, and apply_outputs sends them once the
 * processor is loaded. Polling then cuts the byte stream into packets, carries an unfinished one
 * over to the next call, and has dispatch scale and mount each reading.
 */
#include "icm20948/icm20948.h"

#include <cmath>
#include <cstring>

namespace {

// Bank 0.
constexpr uint8_t kWhoAmI = 0x00;
constexpr uint8_t kUserCtrl = 0x03;
constexpr uint8_t kPwrMgmt1 = 0x06;
constexpr uint8_t kPwrMgmt2 = 0x07;
constexpr uint8_t kMstStatus = 0x17;
constexpr uint8_t kIntStatus2 = 0x1B;
constexpr uint8_t kFifoRst = 0x68;
constexpr uint8_t kFifoMode = 0x69;
constexpr uint8_t kFifoCountH = 0x70;
constexpr uint8_t kFifoRw = 0x72;
constexpr uint8_t kMemStartAddr = 0x7C;
constexpr uint8_t kMemRw = 0x7D;
constexpr uint8_t kMemBankSel = 0x7E;
constexpr uint8_t kRegBankSel = 0x7F;
// Bank 2.
constexpr uint8_t kGyroSmplrtDiv = 0x00;
constexpr uint8_t kGyroConfig1 = 0x01;
constexpr uint8_t kAccelSmplrtDiv1 = 0x10;
constexpr uint8_t kAccelConfig = 0x14;
constexpr uint8_t kPrgmStartAddrH = 0x50;
// Bank 3.
constexpr uint8_t kMstCtrl = 0x01;
constexpr uint8_t kSlv0Addr = 0x03;
constexpr uint8_t kSlv4Addr = 0x13;
constexpr uint8_t kSlv4Di = 0x17;

// Bits.
constexpr uint8_t kDmpEn = 0x80;
constexpr uint8_t kFifoEn = 0x40;
constexpr uint8_t kI2cMstEn = 0x20;
constexpr uint8_t kDmpRst = 0x08;
constexpr uint8_t kDeviceReset = 0x80;
constexpr uint8_t kLpEn = 0x20;
constexpr uint8_t kClkAuto = 0x01;
constexpr uint8_t kSlv4Done = 0x40;
constexpr uint8_t kSlv4Nack = 0x10;
constexpr uint8_t kFifoOverflow = 0x1F;
constexpr uint8_t kSlvEn = 0x80;
constexpr uint8_t kSlvRead = 0x80;

// Sampling: 1.125 kHz / (1 + 4) for both sensors, the filters on (setting 1).
constexpr uint8_t kRateDivider = 4;
// Must agree with kRateDivider: 1125 / (1 + 4) = 225. apply_outputs turns milliseconds into cycles
// with it, so changing one alone would skew every period.
constexpr uint32_t kDmpRateHz = 225;
// The gyroscope's and accelerometer's configuration bytes share one layout: filter from bit 3,
// full-scale selection from bit 1, filter enable in bit 0.
constexpr uint8_t kFilter = 1 << 3;
constexpr uint8_t kFchoice = 0x01;
constexpr int kResetMs = 100;
constexpr int kStartUpMs = 40;  // the gyroscope's 35 ms, and a little

// The AK09916.
constexpr uint8_t kAkWia2 = 0x01;
constexpr uint8_t kAkDeviceId = 0x09;
constexpr uint8_t kAkSt1 = 0x10;
constexpr uint8_t kAkCntl2 = 0x31;
constexpr uint8_t kAkCntl3 = 0x32;
constexpr uint8_t kAkContinuous100Hz = 0x08;
constexpr uint8_t kAkReadLength = 9;  // ST1, six data bytes, TMPS, ST2
constexpr float kAkUtPerCount = 0.15f;
constexpr int kSlaveWaitMs = 20;

// The DMP image: header and where it goes.
constexpr uint16_t kImageBase = 0x0090;
constexpr uint32_t kImageHeader = 16;
constexpr uint8_t kImageMagic[4] = {'T', '2', 'D', 'M'};
constexpr uint16_t kImageVersion = 1;
constexpr uint32_t kBankSize = 256;

// The DMP's configuration block and its packets.
constexpr uint16_t kDataOutCtl = 0x0000;
constexpr uint16_t kOutAccel = 0x8000;
constexpr uint16_t kOutGyro = 0x4000;
constexpr uint16_t kOutCompass = 0x2000;
constexpr uint16_t kOutQuat9 = 0x0400;
constexpr uint16_t kOutAccuracy = 0x0008;
constexpr uint16_t kOutKnown = kOutAccel | kOutGyro | kOutCompass | kOutQuat9 | kOutAccuracy;
// Order of the outputs in the configuration block and in a packet.
constexpr uint16_t kOutputs[4] = {kOutAccel, kOutGyro, kOutCompass, kOutQuat9};
// The gyroscope's 12 bytes are three readings followed by their three zero offsets; the
// quaternion's 16 are four 32-bit numbers.
constexpr uint32_t kOutputBytes[4] = {6, 12, 6, 16};
constexpr uint32_t kAccuracyBytes = 3;
constexpr uint32_t kMaxPacket = 2 + 6 + 12 + 6 + 16 + kAccuracyBytes;
static_assert(kMaxPacket <= INV_ICM20948_FIFO_CARRY, "a packet fits the carry");
// At most this much FIFO is read per poll; the rest waits for the next one.
constexpr uint32_t kPollBytes = 256;

constexpr uint32_t kDefaultPeriodMs = 200;

// Indexed by the full-scale selection, like the kAccelFsr and kGyroFsr tables below: entry i here
// is the scale for range i there.
constexpr float kAccelLsbPerG[4] = {16384.0f, 8192.0f, 4096.0f, 2048.0f};
constexpr float kGyroLsbPerDps[4] = {131.0f, 65.5f, 32.8f, 16.4f};
constexpr int32_t kAccelFsr[4] = {2, 4, 8, 16};
constexpr int32_t kGyroFsr[4] = {250, 500, 1000, 2000};

// The DMP output a sensor comes from; -1 for the sensors not offered.
int output_of(int sensor) {
  switch (sensor) {
    case INV_ICM20948_SENSOR_ACCELEROMETER:
    case INV_ICM20948_SENSOR_RAW_ACCELEROMETER: return 0;
    case INV_ICM20948_SENSOR_GYROSCOPE:
    case INV_ICM20948_SENSOR_RAW_GYROSCOPE: return 1;
    case INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD: return 2;
    case INV_ICM20948_SENSOR_ROTATION_VECTOR: return 3;
    default: return -1;
  }
}

bool is_accel(int sensor) {
  return sensor == INV_ICM20948_SENSOR_ACCELEROMETER || sensor == INV_ICM20948_SENSOR_RAW_ACCELEROMETER;
}
bool is_gyro(int sensor) {
  return sensor == INV_ICM20948_SENSOR_GYROSCOPE || sensor == INV_ICM20948_SENSOR_RAW_GYROSCOPE ||
         sensor == INV_ICM20948_SENSOR_GYROSCOPE_UNCALIBRATED;
}

// Leaves the enclosing function, or the enclosing lambda, on any nonzero result, and flattens that
// result to INV_ERROR.
#define CHECK(call)                      \
  do {                                   \
    const int rc_ = (call);              \
    if (rc_ != 0) return INV_ERROR;      \
  } while (0)

// Writes the bank register only when the bank changes, which spares a transfer on most accesses.
// The bank number sits in bits 4 and 5, so bank 2 is written as 0x20. After a failure the cached
// value is 0xFF, which matches no bank, so the next access selects again.
int select_bank(inv_icm20948_t* s, uint8_t bank) {
  if (s->bank == bank) return 0;
  const uint8_t v = static_cast<uint8_t>(bank << 4);
  if (s->serif.write_reg(s->serif.context, kRegBankSel, &v, 1) != 0) {
    s->bank = 0xFF;
    return INV_ERROR;
  }
  s->bank = bank;
  return 0;
}

// A burst within the serial interface's limits. On FIFO_R_W and MEM_R_W
// the chip streams, so every piece goes to the same register; elsewhere the
// registers follow each other.
int write_regs(inv_icm20948_t* s, uint8_t bank, uint8_t reg, const uint8_t* data, uint32_t len, bool stream = false) {
  CHECK(select_bank(s, bank));
  for (uint32_t done = 0; done < len;) {
    const uint32_t n = len - done < s->serif.max_write ? len - done : s->serif.max_write;
    const uint8_t r = stream ? reg : static_cast<uint8_t>(reg + done);
    if (s->serif.write_reg(s->serif.context, r, data + done, n) != 0) {
      s->bank = 0xFF;  // the chip's bank is no longer known for sure
      return INV_ERROR;
    }
    done += n;
  }
  return 0;
}

int read_regs(inv_icm20948_t* s, uint8_t bank, uint8_t reg, uint8_t* data, uint32_t len, bool stream = false) {
  CHECK(select_bank(s, bank));
  for (uint32_t done = 0; done < len;) {
    const uint32_t n = len - done < s->serif.max_read ? len - done : s->serif.max_read;
    const uint8_t r = stream ? reg : static_cast<uint8_t>(reg + done);
    if (s->serif.read_reg(s->serif.context, r, data + done, n) != 0) {
      s->bank = 0xFF;
      return INV_ERROR;
    }
    done += n;
  }
  return 0;
}

int write_reg(inv_icm20948_t* s, uint8_t bank, uint8_t reg, uint8_t value) {
  return write_regs(s, bank, reg, &value, 1);
}

int read_reg(inv_icm20948_t* s, uint8_t bank, uint8_t reg, uint8_t* value) {
  return read_regs(s, bank, reg, value, 1);
}

int set_user_ctrl(inv_icm20948_t* s, uint8_t value) {
  CHECK(write_reg(s, 0, kUserCtrl, value));
  // The reset bit is a one-time command, so it is left out of the mirror; otherwise the next
  // change of another bit would reset the DMP again. Writing 0xE8 leaves 0xE0 remembered.
  s->user_ctrl = static_cast<uint8_t>(value & ~kDmpRst);
  return 0;
}

int set_pwr_mgmt_1(inv_icm20948_t* s, uint8_t value) {
  CHECK(write_reg(s, 0, kPwrMgmt1, value));
  // The mirror changes only after the write succeeded, so it keeps the last value known to have
  // been accepted.
  s->pwr_mgmt_1 = value;
  return 0;
}

// The DMP's memory is out of reach in low power: lifted around each access.
struct MemoryAccess {
  // Callers must check `status` before touching the memory, since a constructor cannot return the
  // failure.
  explicit MemoryAccess(inv_icm20948_t* s) : s_(s) {
    if (s->pwr_mgmt_1 & kLpEn) status = set_pwr_mgmt_1(s, static_cast<uint8_t>(s->pwr_mgmt_1 & ~kLpEn));
    // Follows the mode asked for, not the bit just cleared, so the destructor leaves the chip in
    // the chosen mode. Accesses must not be nested: the end of an inner one would bring low power
    // back under the outer one.
    lifted_ = s->low_power != 0;
  }
  ~MemoryAccess() {
    if (lifted_) set_pwr_mgmt_1(s_, static_cast<uint8_t>(s_->pwr_mgmt_1 | kLpEn));
  }
  int status = 0;

 private:
  inv_icm20948_t* s_;
  bool lifted_;
};

// `len` bytes of DMP memory from `addr`, in pieces that stay within a
// memory bank (the chip's address wraps inside one).
template <class Piece>
int each_piece(uint16_t addr, uint32_t len, uint32_t limit, Piece piece) {
  for (uint32_t done = 0; done < len;) {
    const uint32_t a = addr + done;
    uint32_t n = kBankSize - (a % kBankSize);
    if (n > len - done) n = len - done;
    if (n > limit) n = limit;
    CHECK(piece(static_cast<uint8_t>(a / kBankSize), static_cast<uint8_t>(a % kBankSize), done, n));
    done += n;
  }
  return 0;
}

// Bank and start address are set anew for each piece, so a piece never depends on where the chip's
// address stood after the one before.
int write_memory(inv_icm20948_t* s, uint16_t addr, const uint8_t* data, uint32_t len) {
  return each_piece(addr, len, s->serif.max_write, [s, data](uint8_t bank, uint8_t start, uint32_t at, uint32_t n) {
    CHECK(write_reg(s, 0, kMemBankSel, bank));
    CHECK(write_reg(s, 0, kMemStartAddr, start));
    return write_regs(s, 0, kMemRw, data + at, n, true);
  });
}

// Compares the memory with `data`; INV_ERROR on the first difference.
int verify_memory(inv_icm20948_t* s, uint16_t addr, const uint8_t* data, uint32_t len) {
  return each_piece(addr, len, s->serif.max_read, [s, data](uint8_t bank, uint8_t start, uint32_t at, uint32_t n) {
    // Large enough for any piece, because each_piece never passes more than one bank.
    uint8_t got[kBankSize];
    CHECK(write_reg(s, 0, kMemBankSel, bank));
    CHECK(write_reg(s, 0, kMemStartAddr, start));
    CHECK(read_regs(s, 0, kMemRw, got, n, true));
    return std::memcmp(got, data + at, n) == 0 ? 0 : INV_ERROR;
  });
}

// One transaction of the I2C master's slave 4 with the magnetometer.
int slave4(inv_icm20948_t* s, bool read, uint8_t reg, uint8_t* value) {
  const uint8_t setup[4] = {static_cast<uint8_t>((read ? kSlvRead : 0) | s->compass_addr), reg,
                            static_cast<uint8_t>(kSlvEn), read ? uint8_t{0} : *value};
  // ADDR, REG, then DO before CTRL starts the transaction.
  CHECK(write_regs(s, 3, kSlv4Addr, setup, 2));
  if (!read) CHECK(write_reg(s, 3, static_cast<uint8_t>(kSlv4Addr + 3), setup[3]));
  CHECK(write_reg(s, 3, static_cast<uint8_t>(kSlv4Addr + 2), setup[2]));
  // The status is read before each 1 ms sleep, so a quick transaction costs no more than the
  // transfers. The status is in bank 0 and slave 4 in bank 3, hence the bank change around the
  // loop.
  for (int waited = 0; waited <= kSlaveWaitMs; ++waited) {
    uint8_t status = 0;
    CHECK(read_reg(s, 0, kMstStatus, &status));
    if (status & kSlv4Done) {
      // A magnetometer that does not acknowledge also ends the transaction, so done alone does not
      // mean success.
      if (status & kSlv4Nack) return INV_ERROR;
      return read ? read_reg(s, 3, kSlv4Di, value) : 0;
    }
    inv_icm20948_sleep(1);
  }
  return INV_ERROR;
}

int reset_fifo(inv_icm20948_t* s) {
  // The carried bytes are the start of a packet whose rest is about to be thrown away. Kept, they
  // would be joined to the start of an unrelated packet.
  s->carry_len = 0;
  // The reset is held by the first write and released by the second; the FIFO fills again only
  // after both.
  CHECK(write_reg(s, 0, kFifoRst, 0x1F));
  return write_reg(s, 0, kFifoRst, 0x00);
}

// The DMP's outputs and their dividers, from the sensors enabled.
int apply_outputs(inv_icm20948_t* s) {
  // Before the load there is no program to configure. Settings stay in the struct, and
  // inv_icm20948_load calls this again at its end.
  if (!s->dmp_loaded) return 0;
  uint16_t ctl = 0;
  uint16_t divider[4] = {0, 0, 0, 0};
  for (int sensor = 0; sensor < INV_ICM20948_SENSOR_MAX; ++sensor) {
    const int o = output_of(sensor);
    if (o < 0 || !(s->enabled & (1UL << sensor))) continue;
    // Rounds down: 20 ms is 20 * 225 / 1000 = 4 cycles, or 17.8 ms, and the default 200 ms is
    // exactly 45.
    uint32_t cycles = s->period_ms[sensor] * kDmpRateHz / 1000;
    // Periods of 0 to 4 ms come out as 0 cycles. Without this floor the subtraction below would
    // wrap to 0xFFFF, the slowest rate instead of the fastest.
    if (cycles < 1) cycles = 1;
    // The divider has 16 bits and holds cycles minus one, so 65536 cycles, about 291 s, is the
    // longest period.
    if (cycles > 0x10000) cycles = 0x10000;
    const uint16_t d = static_cast<uint16_t>(cycles - 1);
    // The fastest of the sensors sharing an output sets its rate.
    if (!(ctl & kOutputs[o]) || d < divider[o]) divider[o] = d;
    ctl = static_cast<uint16_t>(ctl | kOutputs[o]);
  }
  // Big-endian: the output bits, then one divider per output in kOutputs order. Accelerometer
  // alone at 20 ms starts 80 00 00 03, and the rest is zero.
  uint8_t block[10] = {static_cast<uint8_t>(ctl >> 8), static_cast<uint8_t>(ctl)};
  for (int o = 0; o < 4; ++o) {
    block[2 + 2 * o] = static_cast<uint8_t>(divider[o] >> 8);
    block[3 + 2 * o] = static_cast<uint8_t>(divider[o]);
  }
  MemoryAccess access(s);
  CHECK(access.status);
  return write_memory(s, kDataOutCtl, block, sizeof block);
}

int16_t be16(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// `out` must not overlap `in`, since each row reads the whole input vector.
void mount(const float m[9], const float in[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}

// The quaternion of a rotation matrix (row-major).
void matrix_quaternion(const float m[9], float q[4]) {
  const float trace = m[0] + m[4] + m[8];
  if (trace > 0) {
    const float k = 2 * std::sqrt(1 + trace);
    q[0] = k / 4;
    q[1] = (m[7] - m[5]) / k;
    q[2] = (m[2] - m[6]) / k;
    q[3] = (m[3] - m[1]) / k;
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const float k = 2 * std::sqrt(1 + m[0] - m[4] - m[8]);
    q[0] = (m[7] - m[5]) / k;
    q[1] = k / 4;
    q[2] = (m[1] + m[3]) / k;
    q[3] = (m[2] + m[6]) / k;
  } else if (m[4] > m[8]) {
    const float k = 2 * std::sqrt(1 + m[4] - m[0] - m[8]);
    q[0] = (m[2] - m[6]) / k;
    q[1] = (m[1] + m[3]) / k;
    q[2] = k / 4;
    q[3] = (m[5] + m[7]) / k;
  } else {
    const float k = 2 * std::sqrt(1 + m[8] - m[0] - m[4]);
    q[0] = (m[3] - m[1]) / k;
    q[1] = (m[2] + m[6]) / k;
    q[2] = (m[5] + m[7]) / k;
    q[3] = k / 4;
  }
}

// The mounted frame into east-north-up: the chip's rotation after the
// mounting's inverse (v_mounted = M v_chip).
void mount_quaternion(const float m[9], const float chip[4], float out[4]) {
  float qm[4];
  matrix_quaternion(m, qm);
  // For a unit quaternion the conjugate is the inverse. The product below is chip times this, and
  // the order matters. An identity mounting returns `chip` unchanged; a half turn about x with
  // chip (1, 0, 0, 0) gives (0, -1, 0, 0).
  const float c[4] = {qm[0], -qm[1], -qm[2], -qm[3]};
  out[0] = chip[0] * c[0] - chip[1] * c[1] - chip[2] * c[2] - chip[3] * c[3];
  out[1] = chip[0] * c[1] + chip[1] * c[0] + chip[2] * c[3] - chip[3] * c[2];
  out[2] = chip[0] * c[2] - chip[1] * c[3] + chip[2] * c[0] + chip[3] * c[1];
  out[3] = chip[0] * c[3] + chip[1] * c[2] - chip[2] * c[1] + chip[3] * c[0];
}

bool is_rotation(const float m[9]) {
  const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                    m[2] * (m[3] * m[7] - m[4] * m[6]);
  // The determinant rules out mirrors such as diagonal (1, 1, -1), whose rows pass the test below
  // but which no quaternion can express.
  if (std::fabs(det - 1.0f) > 1e-3f) return false;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // Rows must have length 1 and be perpendicular to one another, within the same tolerance.
      const float dot = m[3 * a] * m[3 * b] + m[3 * a + 1] * m[3 * b + 1] + m[3 * a + 2] * m[3 * b + 2];
      if (std::fabs(dot - (a == b ? 1.0f : 0.0f)) > 1e-3f) return false;
    }
  return true;
}

// Counts the two header bytes too: 0x8400, accelerometer and quaternion, gives 2 + 6 + 16 = 24.
// Unknown bits add nothing, so the caller must reject them first.
uint32_t packet_length(uint16_t header) {
  uint32_t len = 2;
  for (int o = 0; o < 4; ++o)
    if (header & kOutputs[o]) len += kOutputBytes[o];
  if (header & kOutAccuracy) len += kAccuracyBytes;
  return len;
}

// One packet's events, for the sensors enabled.
void dispatch(inv_icm20948_t* s, const uint8_t* p, void* context, inv_icm20948_sensor_event_cb cb) {
  const uint16_t header = static_cast<uint16_t>(be16(p));
  // The accuracies come last in the packet but are taken first, so this packet's own events
  // already carry them.
  if (header & kOutAccuracy) std::memcpy(s->accuracy, p + packet_length(header) - kAccuracyBytes, kAccuracyBytes);
  // One time stamp for all events of the packet, taken now: packets that waited in the FIFO get
  // the time of the poll.
  const uint64_t t = inv_icm20948_get_time_us();
  auto on = [s](int sensor) { return (s->enabled & (1UL << sensor)) != 0; };
  const uint8_t* at = p + 2;
  if (header & kOutAccel) {
    const float counts[3] = {float(be16(at)), float(be16(at + 2)), float(be16(at + 4))};
    if (on(INV_ICM20948_SENSOR_RAW_ACCELEROMETER)) {
      float m[3];
      mount(s->matrix[INV_ICM20948_SENSOR_RAW_ACCELEROMETER], counts, m);
      const int32_t raw[3] = {int32_t(std::lround(m[0])), int32_t(std::lround(m[1])), int32_t(std::lround(m[2]))};
      cb(context, INV_ICM20948_SENSOR_RAW_ACCELEROMETER, t, raw, nullptr);
    }
    if (on(INV_ICM20948_SENSOR_ACCELEROMETER)) {
      float g[3];
      mount(s->matrix[INV_ICM20948_SENSOR_ACCELEROMETER], counts, g);
      for (float& v : g) v /= kAccelLsbPerG[s->accel_fs];
      cb(context, INV_ICM20948_SENSOR_ACCELEROMETER, t, g, &s->accuracy[0]);
    }
    // Advances whether or not a sensor was enabled, because the header alone decides the layout.
    // Packets queued before a sensor was switched off still carry its bytes.
    at += 6;
  }
  if (header & kOutGyro) {
    const float counts[3] = {float(be16(at)), float(be16(at + 2)), float(be16(at + 4))};
    if (on(INV_ICM20948_SENSOR_RAW_GYROSCOPE)) {
      float m[3];
      mount(s->matrix[INV_ICM20948_SENSOR_RAW_GYROSCOPE], counts, m);
      const int32_t raw[3] = {int32_t(std::lround(m[0])), int32_t(std::lround(m[1])), int32_t(std::lround(m[2]))};
      cb(context, INV_ICM20948_SENSOR_RAW_GYROSCOPE, t, raw, nullptr);
    }
    if (on(INV_ICM20948_SENSOR_GYROSCOPE)) {
      // The offsets are in counts along the chip's axes, so they come off before mounting and
      // scaling. At 500 °/s, a reading of 665 with offset 10 gives 655 / 65.5 = 10 °/s.
      const float corrected[3] = {counts[0] - be16(at + 6), counts[1] - be16(at + 8), counts[2] - be16(at + 10)};
      float dps[3];
      mount(s->matrix[INV_ICM20948_SENSOR_GYROSCOPE], corrected, dps);
      for (float& v : dps) v /= kGyroLsbPerDps[s->gyro_fs];
      cb(context, INV_ICM20948_SENSOR_GYROSCOPE, t, dps, &s->accuracy[1]);
    }
    at += 12;
  }
  if (header & kOutCompass) {
    if (on(INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD)) {
      // The magnetometer's y and z point the other way from the chip's.
      const float chip[3] = {be16(at) * kAkUtPerCount, -be16(at + 2) * kAkUtPerCount, -be16(at + 4) * kAkUtPerCount};
      float ut[3];
      mount(s->matrix[INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD], chip, ut);
      cb(context, INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD, t, ut, &s->accuracy[2]);
    }
    at += 6;
  }
  if (header & kOutQuat9) {
    if (on(INV_ICM20948_SENSOR_ROTATION_VECTOR)) {
      // The quaternion is fixed point with 30 fraction bits: 0x40000000 is 1.0 and 0x20000000 is
      // 0.5.
      constexpr float kQ30 = 1.0f / 1073741824.0f;
      const float chip[4] = {be32(at) * kQ30, be32(at + 4) * kQ30, be32(at + 8) * kQ30, be32(at + 12) * kQ30};
      float q[4];
      mount_quaternion(s->matrix[INV_ICM20948_SENSOR_ROTATION_VECTOR], chip, q);
      // The rotation vector has no accuracy entry of its own and passes the magnetometer's.
      cb(context, INV_ICM20948_SENSOR_ROTATION_VECTOR, t, q, &s->accuracy[2]);
    }
  }
}

}  // namespace

int inv_icm20948_register_aux_compass(inv_icm20948_t* s, enum inv_icm20948_compass_id id, uint8_t i2c_addr) {
  // The address must fit 7 bits, because slave4 and slave 0 use the top bit of the same byte as
  // the read flag. Nothing is sent to the chip here.
  if (id != INV_ICM20948_COMPASS_ID_AK09916 || i2c_addr > 0x7F) return INV_ERROR_BAD_ARG;
  s->compass_id = id;
  s->compass_addr = i2c_addr;
  return 0;
}

int inv_icm20948_soft_reset(inv_icm20948_t* s) {
  // Forces the bank to be written before the reset command, whatever the driver believed.
  s->bank = 0xFF;
  CHECK(write_reg(s, 0, kPwrMgmt1, kDeviceReset));
  inv_icm20948_sleep(kResetMs);
  // Everything as after power-up: bank 0, asleep.
  s->bank = 0;
  // These mirrors must equal the chip's state after a reset, since later changes are computed from
  // them. Enabled sensors, periods, matrices and full-scale selections are kept and take effect
  // again through initialize and load.
  s->user_ctrl = 0;
  s->pwr_mgmt_1 = 0x41;
  s->dmp_loaded = 0;
  s->compass_ok = 0;
  return 0;
}

int inv_icm20948_get_whoami(inv_icm20948_t* s, uint8_t* whoami) {
  if (whoami == nullptr) return INV_ERROR_BAD_ARG;
  return read_reg(s, 0, kWhoAmI, whoami);
}

// Until a matrix is set here or by inv_icm20948_set_matrix, one full of zeros would turn its
// sensor's readings into zeros.
void inv_icm20948_init_matrix(inv_icm20948_t* s) {
  for (auto& m : s->matrix) {
    for (float& v : m) v = 0.0f;
    m[0] = m[4] = m[8] = 1.0f;
  }
}

int inv_icm20948_initialize(inv_icm20948_t* s, const uint8_t* image, uint32_t size) {
  // The image is checked before the chip is touched, so a bad one leaves the chip as it was.
  if (image == nullptr || size < kImageHeader + 4 || std::memcmp(image, kImageMagic, 4) != 0) return INV_ERROR_BAD_ARG;
  const uint16_t version = static_cast<uint16_t>(be16(image + 4));
  // be16 is signed, so the cast keeps lengths from 0x8000 up from turning into huge values. The
  // bytes 37 DD give 14301.
  const uint32_t length = static_cast<uint16_t>(be16(image + 6));
  const uint16_t entry = static_cast<uint16_t>(be16(image + 8));
  if (version != kImageVersion || length != size || entry < kImageBase + kImageHeader || entry >= kImageBase + size)
    return INV_ERROR_BAD_ARG;

  // Clears the sleep bit, and low power with it, before the other registers are set; the wait
  // below lets the gyroscope start.
  CHECK(set_pwr_mgmt_1(s, kClkAuto));
  inv_icm20948_sleep(kStartUpMs);
  CHECK(write_reg(s, 0, kPwrMgmt2, 0x00));
  // Stops the DMP, the FIFO and the I2C master while rates change.
  CHECK(set_user_ctrl(s, 0x00));
  // Uses the selection from an earlier inv_icm20948_set_fsr: selection 1, 500 °/s, gives 0x08 |
  // 0x02 | 0x01 = 0x0B.
  const uint8_t gyro[2] = {kRateDivider, static_cast<uint8_t>(kFilter | s->gyro_fs << 1 | kFchoice)};
  CHECK(write_regs(s, 2, kGyroSmplrtDiv, gyro, 2));
  // The accelerometer's divider spans two registers, high byte first, where the gyroscope's has
  // one.
  const uint8_t accel_div[2] = {0x00, kRateDivider};
  CHECK(write_regs(s, 2, kAccelSmplrtDiv1, accel_div, 2));
  CHECK(write_reg(s, 2, kAccelConfig, static_cast<uint8_t>(kFilter | s->accel_fs << 1 | kFchoice)));
  // Snapshot: a full FIFO keeps whole packets.
  CHECK(write_reg(s, 0, kFifoMode, 0x1F));
  CHECK(reset_fifo(s));
  // Only the pointer is kept, so the image must stay in place until the last inv_icm20948_load
  // that uses it.
  s->image = image;
  s->image_size = size;
  s->image_entry = entry;
  return 0;
}

int inv_icm20948_initialize_auxiliary(inv_icm20948_t* s) {
  s->compass_ok = 0;
  if (s->compass_id != INV_ICM20948_COMPASS_ID_AK09916) return INV_ERROR;
  CHECK(write_reg(s, 3, kMstCtrl, 0x07));  // about 345 kHz
  // slave4 works only with the master running, so this precedes the identity check. If that check
  // fails, the master is switched off again.
  CHECK(set_user_ctrl(s, static_cast<uint8_t>(s->user_ctrl | kI2cMstEn)));
  uint8_t id = 0;
  if (slave4(s, true, kAkWia2, &id) != 0 || id != kAkDeviceId) {
    set_user_ctrl(s, static_cast<uint8_t>(s->user_ctrl & ~kI2cMstEn));
    return INV_ERROR;
  }
  uint8_t reset = 0x01, mode = kAkContinuous100Hz;
  // The reset must precede the mode, as it would put the magnetometer back to its power-down
  // default.
  CHECK(slave4(s, false, kAkCntl3, &reset));
  inv_icm20948_sleep(1);
  CHECK(slave4(s, false, kAkCntl2, &mode));
  // Slave 0 copies ST1 to ST2 at every sample, as the DMP expects it.
  const uint8_t slave0[3] = {static_cast<uint8_t>(kSlvRead | s->compass_addr), kAkSt1,
                             static_cast<uint8_t>(kSlvEn | kAkReadLength)};
  CHECK(write_regs(s, 3, kSlv0Addr, slave0, 3));
  s->compass_ok = 1;
  return 0;
}

// Any value may come in the enum: its width is the compiler's choice (a
// byte with the chip's short enums).
static bool sensor_valid(enum inv_icm20948_sensor sensor) {
  const int v = sensor;
  return v >= 0 && v < INV_ICM20948_SENSOR_MAX;
}

int inv_icm20948_set_matrix(inv_icm20948_t* s, const float matrix[9], enum inv_icm20948_sensor sensor) {
  if (matrix == nullptr || !sensor_valid(sensor)) return INV_ERROR_BAD_ARG;
  // Other sensors take any matrix, as mount only multiplies by it. The rotation vector's goes
  // through matrix_quaternion, which needs a rotation.
  if (sensor == INV_ICM20948_SENSOR_ROTATION_VECTOR && !is_rotation(matrix)) return INV_ERROR_BAD_ARG;
  std::memcpy(s->matrix[sensor], matrix, sizeof s->matrix[sensor]);
  return 0;
}

int inv_icm20948_set_fsr(inv_icm20948_t* s, enum inv_icm20948_sensor sensor, const void* fsr) {
  if (fsr == nullptr) return INV_ERROR_BAD_ARG;
  int32_t value;
  // Copied bytewise, so `fsr` need not be aligned.
  std::memcpy(&value, fsr, sizeof value);
  const bool accel = is_accel(sensor);
  if (!accel && !is_gyro(sensor)) return INV_ERROR_BAD_ARG;
  const int32_t* table = accel ? kAccelFsr : kGyroFsr;
  int fs = -1;
  // The table position is the chip's selection code: 1000 °/s is 2, written as 0x0D, and dispatch
  // then divides by 32.8. A sensor and its raw twin share one range.
  for (int i = 0; i < 4; ++i)
    if (table[i] == value) fs = i;
  if (fs < 0) return INV_ERROR_BAD_ARG;
  if (accel) {
    s->accel_fs = static_cast<uint8_t>(fs);
    return write_reg(s, 2, kAccelConfig, static_cast<uint8_t>(kFilter | fs << 1 | kFchoice));
  }
  s->gyro_fs = static_cast<uint8_t>(fs);
  return write_reg(s, 2, kGyroConfig1, static_cast<uint8_t>(kFilter | fs << 1 | kFchoice));
}

// Changes only the driver's state and sends nothing, so it belongs before inv_icm20948_load, which
// passes the settings on.
int inv_icm20948_init_structure(inv_icm20948_t* s) {
  for (uint32_t& p : s->period_ms) p = kDefaultPeriodMs;
  s->enabled = 0;
  std::memset(s->accuracy, 0, sizeof s->accuracy);
  s->carry_len = 0;
  return 0;
}

int inv_icm20948_load(inv_icm20948_t* s) {
  if (s->image == nullptr) return INV_ERROR;
  {
    MemoryAccess access(s);
    CHECK(access.status);
    CHECK(write_memory(s, kImageBase, s->image, s->image_size));
    // The readback comes before the DMP is started, so a damaged copy never runs.
    CHECK(verify_memory(s, kImageBase, s->image, s->image_size));
    const uint8_t entry[2] = {static_cast<uint8_t>(s->image_entry >> 8), static_cast<uint8_t>(s->image_entry)};
    CHECK(write_regs(s, 2, kPrgmStartAddrH, entry, 2));
    // The DMP starts with every output off, so it writes no packets before apply_outputs has
    // chosen them. The block's ten bytes lie below kImageBase and leave the image intact.
    const uint8_t off[10] = {};
    CHECK(write_memory(s, kDataOutCtl, off, sizeof off));
  }
  // Emptied before the DMP is enabled, so the first byte in the FIFO begins a packet. The memory
  // access has ended above, because apply_outputs opens its own.
  CHECK(reset_fifo(s));
  CHECK(set_user_ctrl(s, static_cast<uint8_t>(s->user_ctrl | kDmpEn | kFifoEn | kDmpRst)));
  // Must be set before apply_outputs, which does nothing while it is 0.
  s->dmp_loaded = 1;
  return apply_outputs(s) == 0 ? 0 : INV_ERROR;
}

int inv_icm20948_set_lowpower_or_highperformance(inv_icm20948_t* s, uint8_t lowpower_or_highperformance) {
  // The argument runs the other way from the field: 0 asks for low power. The field is what
  // MemoryAccess goes by when it restores the mode.
  s->low_power = lowpower_or_highperformance == 0 ? 1 : 0;
  const uint8_t p = s->low_power ? static_cast<uint8_t>(s->pwr_mgmt_1 | kLpEn)
                                 : static_cast<uint8_t>(s->pwr_mgmt_1 & ~kLpEn);
  return set_pwr_mgmt_1(s, p);
}

int inv_icm20948_set_sensor_period(inv_icm20948_t* s, enum inv_icm20948_sensor sensor, uint32_t period_ms) {
  if (!sensor_valid(sensor)) return INV_ERROR_BAD_ARG;
  s->period_ms[sensor] = period_ms;
  // A disabled sensor's period is only stored; it reaches the chip when the sensor is enabled.
  return (s->enabled & (1UL << sensor)) ? apply_outputs(s) : 0;
}

int inv_icm20948_enable_sensor(inv_icm20948_t* s, enum inv_icm20948_sensor sensor, uint8_t enable) {
  if (!sensor_valid(sensor)) return INV_ERROR_BAD_ARG;
  // Switching off a sensor that is not offered is accepted and changes nothing.
  if (enable && output_of(sensor) < 0) return INV_ERROR_BAD_ARG;
  const uint32_t bit = 1UL << sensor;
  const uint32_t before = s->enabled;
  s->enabled = enable ? (s->enabled | bit) : (s->enabled & ~bit);
  // A repeated call with the same state costs no transfer.
  return s->enabled != before ? apply_outputs(s) : 0;
}

// Returns 0 also when there was nothing to read, or when the FIFO had to be emptied and events
// were dropped.
int inv_icm20948_poll_sensor(inv_icm20948_t* s, void* context, inv_icm20948_sensor_event_cb cb) {
  if (!s->dmp_loaded || cb == nullptr) return INV_ERROR;
  uint8_t count_bytes[2];
  CHECK(read_regs(s, 0, kFifoCountH, count_bytes, 2));
  // The count has 13 bits, so the high byte's upper three are masked off.
  uint32_t count = static_cast<uint32_t>((count_bytes[0] & 0x1F) << 8 | count_bytes[1]);
  if (count == 0) return 0;
  uint8_t overflow = 0;
  CHECK(read_reg(s, 0, kIntStatus2, &overflow));
  // Packets were lost: what is left cannot be trusted to start a packet.
  if (overflow & kFifoOverflow) return reset_fifo(s);

  // Carried bytes go first and the new ones right behind, so a packet split between two polls is
  // whole again here.
  uint8_t buf[INV_ICM20948_FIFO_CARRY + kPollBytes];
  std::memcpy(buf, s->carry, s->carry_len);
  if (count > kPollBytes) count = kPollBytes;
  CHECK(read_regs(s, 0, kFifoRw, buf + s->carry_len, count, true));
  const uint32_t total = s->carry_len + count;
  uint32_t at = 0;
  // Two bytes are needed to read a header; a single leftover byte is carried.
  while (total - at >= 2) {
    const uint16_t header = static_cast<uint16_t>(be16(buf + at));
    if (header == 0 || (header & ~kOutKnown) != 0) {
      // Not a packet: start again from an empty FIFO.
      return reset_fifo(s);
    }
    const uint32_t len = packet_length(header);
    // Stops at an incomplete packet. With 45-byte packets, 256 bytes hold five (225), and the
    // remaining 31 wait for the next poll.
    if (total - at < len) break;
    dispatch(s, buf + at, context, cb);
    at += len;
  }
  s->carry_len = static_cast<uint16_t>(total - at);
  // At most 44 bytes remain, one less than the longest packet, so they fit the carry.
  std::memcpy(s->carry, buf + at, s->carry_len);
  return 0;
}

// The three getters return stored values without a transfer; these change only when a polled
// packet carries accuracies.
int inv_icm20948_get_accel_accuracy(const inv_icm20948_t* s) { return s->accuracy[0]; }
int inv_icm20948_get_gyro_accuracy(const inv_icm20948_t* s) { return s->accuracy[1]; }
int inv_icm20948_get_mag_accuracy(const inv_icm20948_t* s) { return s->accuracy[2]; }
