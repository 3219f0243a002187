// The DMA controllers: reset values and access rules of a stream's
// registers, transfers in normal, circular and double-buffer mode through
// the direct path and the FIFO, memory-to-memory copies, the flags and the
// stream's interrupt line, requests routed by channel, and the errors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bus_map.h"
#include "dma_model.h"
#include "nvic_model.h"
#include "stm32_dma.h"

namespace {

// A peripheral with one data register: reads give 0x11, 0x22, ... (as wide
// as asked), writes are kept.
class DataPort final : public mcu::RegisterModel {
 public:
  // Mapping the register lets a stream use its address as a peripheral address; ordinary memory in
  // PAR is refused, as the error cases show.
  DataPort() : RegisterModel(mcu::Bus::kApb), dr_(this, 0) { mcu::bus_map(&dr_, sizeof dr_); }
  // The digit repeats over the whole word, so the third read gives 0x33, 0x3333 or 0x33333333
  // depending on the width taken. The sixteenth read since a reset of the count gives 0.
  std::uint32_t read_reg(int) override {
    ++reads;
    return 0x11111111u * static_cast<std::uint32_t>(reads % 16);
  }
  // The mask keeps only the bits the access really wrote, so a byte transfer is recorded as a
  // byte.
  void write_reg(int, std::uint32_t value, std::uint32_t mask) override { written.push_back(value & mask); }
  std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(&dr_); }

  // Tests set it back to 0 to make the pattern start at 0x11 again.
  int reads = 0;
  std::vector<std::uint32_t> written;

 private:
  mcu::Reg32 dr_;
};

DataPort& port() {
  // Never deleted, so its mapped address stays valid for streams that still hold it in PAR.
  static DataPort* p = new DataPort;
  return *p;
}

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// DMA2 stream 0, channel 0: ADC1's request.
DMA_Stream_TypeDef* s0() { return DMA2_Stream0; }
// The model behind the registers s0() gives: tests program through s0() as firmware would, and use
// this for what only a peripheral model or a test may call.
mcu::DmaStream& model0() { return mcu::dma(2).stream(0); }
// Stream 0 has the lowest flags in LISR, so no shift is needed.
std::uint32_t flags0() { return static_cast<std::uint32_t>(DMA2->LISR) & DMA_STREAM_FLAGS; }
// Disabling keeps the configuration: it may not change while enabled.
void stop0() { s0()->CR = s0()->CR & ~(DMA_SxCR_EN | DMA_SxCR_TCIE | DMA_SxCR_HTIE | DMA_SxCR_TEIE); }

TEST(Dma, StreamRegistersKeepTheirResetValuesAndAccessRules) {
  EXPECT_EQ(0u, static_cast<std::uint32_t>(s0()->CR));
  EXPECT_EQ(0u, static_cast<std::uint32_t>(s0()->NDTR));
  EXPECT_EQ(0x21u, static_cast<std::uint32_t>(s0()->FCR)) << "FIFO empty, threshold one half";
  EXPECT_EQ(0u, static_cast<std::uint32_t>(DMA2->LISR));
  EXPECT_EQ(0u, static_cast<std::uint32_t>(DMA2->HISR));

  static std::array<std::uint16_t, 4> buf{};
  s0()->PAR = port().address();
  s0()->M0AR = addr(buf.data());
  s0()->NDTR = 4;
  // Enabled with no request made, so the cases below meet a live stream whose count stays at 4.
  s0()->CR = DMA_SxCR_PSIZE_0 | DMA_SxCR_MINC | DMA_SxCR_EN;
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  // The order matters. Clearing EN in mid-transfer sets TCIF, the next case clears that flag, and
  // only then is NDTR writable again, keeping 16 bits: 0x12345 reads 0x2345. In the last case FS
  // is written as ones but still reads 4, the code for an empty FIFO.
  static const Case cases[] = {
      {"EN reads back while enabled", [] {}, [] { return std::uint32_t{s0()->CR} & DMA_SxCR_EN; }, DMA_SxCR_EN},
      {"NDTR is protected while enabled", [] { s0()->NDTR = 9; }, [] { return std::uint32_t{s0()->NDTR}; }, 4},
      {"CR configuration is protected while enabled", [] { s0()->CR = DMA_SxCR_EN | DMA_SxCR_CIRC; },
       [] { return std::uint32_t{s0()->CR} & DMA_SxCR_CIRC; }, 0},
      {"interrupt enables are not", [] { s0()->CR = s0()->CR | DMA_SxCR_TCIE; },
       [] { return std::uint32_t{s0()->CR} & DMA_SxCR_TCIE; }, DMA_SxCR_TCIE},
      {"reserved CR bits read 0", [] {}, [] { return std::uint32_t{s0()->CR} & 0xF0100000u; }, 0},
      {"LISR is read-only", [] { DMA2->LISR = 0xFFFFFFFFu; }, [] { return std::uint32_t{DMA2->LISR}; }, 0},
      {"clearing EN stops the stream and reports its end", [] { s0()->CR = 0; },
       [] { return (std::uint32_t{s0()->CR} & DMA_SxCR_EN) | flags0(); }, DMA_TCIF},
      {"LIFCR clears by writing one", [] { DMA2->LIFCR = DMA_TCIF; }, [] { return flags0(); }, 0},
      {"NDTR is free again", [] { s0()->NDTR = 0x12345; }, [] { return std::uint32_t{s0()->NDTR}; }, 0x2345},
      {"FIFO control", [] { s0()->FCR = DMA_SxFCR_DMDIS | 3U | DMA_SxFCR_FS; },
       [] { return std::uint32_t{s0()->FCR}; }, DMA_SxFCR_DMDIS | 3U | (4U << DMA_SxFCR_FS_Pos)},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
  EXPECT_EQ(0, buf[0] | buf[1] | buf[2] | buf[3]) << "nothing was requested, nothing moved";
}

TEST(Dma, ModesMoveWhatTheyShouldAndRaiseTheirFlags) {
  struct Case {
    const char* what;
    std::uint32_t cr;   // without EN and the sizes
    std::uint32_t fcr;  // 0 for the direct path
    // Register codes: 0 for bytes, 1 for half-words, 2 for words.
    std::uint32_t psize, msize;
    std::uint32_t ndtr;
    int requests;
    std::vector<std::uint8_t> memory;  // the first buffer's 8 bytes, then the second's 4
    std::uint32_t flags;               // after the last request
    bool enabled;
    // Counts items of the peripheral's width, even where the FIFO repacks them for memory.
    std::uint32_t ndtr_after;
    bool second_buffer;  // CT after
  };
  // In the circular case two half-words fill the buffer, the third (0x3333) overwrites the first,
  // and the count reloads to 2 and drops to 1. A FIFO threshold of a quarter is 4 bytes, so four
  // byte reads release one word; at one half, 8 bytes, the same four stay inside and memory keeps
  // 0xEE.
  const Case cases[] = {
      {"normal, bytes, half way", DMA_SxCR_MINC, 0, 0, 0, 4, 2, {0x11, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, DMA_HTIF, true, 2, false},
      {"normal, bytes, to the end", DMA_SxCR_MINC, 0, 0, 0, 4, 6, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, DMA_HTIF | DMA_TCIF, false, 0, false},
      {"no memory increment", 0, 0, 0, 0, 3, 3, {0x33, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, DMA_HTIF | DMA_TCIF, false, 0, false},
      {"circular, half-words, wraps", DMA_SxCR_MINC | DMA_SxCR_CIRC, 0, 1, 1, 2, 3, {0x33, 0x33, 0x22, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, DMA_HTIF | DMA_TCIF, true, 1,
       false},
      {"double buffer, switches to the second", DMA_SxCR_MINC | DMA_SxCR_DBM, 0, 0, 0, 2, 3, {0x11, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x33, 0xEE, 0xEE, 0xEE},
       DMA_HTIF | DMA_TCIF, true, 1, true},
      {"FIFO packs bytes into words at its threshold", DMA_SxCR_MINC, DMA_SxFCR_DMDIS | 0 /*1/4*/, 0, 2, 8, 4, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
       DMA_HTIF, true, 4, false},
      {"FIFO holds bytes short of its threshold", DMA_SxCR_MINC, DMA_SxFCR_DMDIS | 1 /*1/2*/, 0, 2, 8, 4, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
       DMA_HTIF, true, 4, false},
      {"FIFO empties at the end", DMA_SxCR_MINC, DMA_SxFCR_DMDIS | 1, 0, 2, 4, 4, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, DMA_HTIF | DMA_TCIF, false, 0,
       false},
      {"FIFO unpacks words into half-words", DMA_SxCR_MINC, DMA_SxFCR_DMDIS | 3, 2, 1, 2, 2, {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0xEE, 0xEE, 0xEE, 0xEE},
       DMA_HTIF | DMA_TCIF, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    static std::array<std::uint8_t, 8> a;
    static std::array<std::uint8_t, 4> b;
    a.fill(0xEE);
    b.fill(0xEE);
    // Each expected memory image starts with 0x11, so the read count must restart for each case.
    port().reads = 0;
    // Stopping comes first because the addresses, count and configuration are locked while EN is
    // set. It can raise TCIF itself, so the flags are cleared after it.
    stop0();
    DMA2->LIFCR = DMA_STREAM_FLAGS;
    s0()->PAR = port().address();
    s0()->M0AR = addr(a.data());
    s0()->M1AR = addr(b.data());
    s0()->NDTR = c.ndtr;
    s0()->FCR = c.fcr;
    // Written last, since EN in this write locks the registers set above.
    s0()->CR = c.cr | c.psize << DMA_SxCR_PSIZE_Pos | c.msize << DMA_SxCR_MSIZE_Pos | DMA_SxCR_EN;
    // A stream still enabled at the end must take every request; one that finishes takes only the
    // first ndtr. With a count of 4 and six requests, the last two are refused.
    for (int k = 0; k < c.requests; ++k)
      EXPECT_EQ(c.enabled || k < static_cast<int>(c.ndtr), mcu::dma_request(mcu::DmaRequest::kAdc1));
    std::vector<std::uint8_t> got;
    for (std::uint8_t x : a) got.push_back(x);
    for (std::uint8_t x : b) got.push_back(x);
    EXPECT_EQ(c.memory, got);
    EXPECT_EQ(c.flags, flags0());
    EXPECT_EQ(c.enabled, (std::uint32_t{s0()->CR} & DMA_SxCR_EN) != 0);
    EXPECT_EQ(c.ndtr_after, std::uint32_t{s0()->NDTR});
    EXPECT_EQ(c.second_buffer, (std::uint32_t{s0()->CR} & DMA_SxCR_CT) != 0);
  }
  stop0();
  // The streamed message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(mcu::dma(2).log().guest_errors().empty()) << mcu::dma(2).log().guest_errors().front();
}

TEST(Dma, RequestsReachOnlyTheStreamSelectingTheirChannel) {
  static std::array<std::uint8_t, 4> buf{};
  s0()->PAR = port().address();
  s0()->M0AR = addr(buf.data());
  s0()->NDTR = 4;
  s0()->CR = 3u << DMA_SxCR_CHSEL_Pos | DMA_SxCR_MINC | DMA_SxCR_EN;  // SPI1_RX's channel
  // Stream 0 now listens on channel 3, so ADC1's request finds no stream and is refused.
  EXPECT_FALSE(mcu::dma_request(mcu::DmaRequest::kAdc1));
  EXPECT_EQ(model0().active() ? &model0() : nullptr, mcu::dma_stream_for(mcu::DmaRequest::kSpi1Rx));
  EXPECT_TRUE(mcu::dma_request(mcu::DmaRequest::kSpi1Rx));
  EXPECT_EQ(3u, std::uint32_t{s0()->NDTR});
  // ADC1 is also served on stream 4.
  DMA2_Stream4->PAR = port().address();
  DMA2_Stream4->M0AR = addr(buf.data());
  DMA2_Stream4->NDTR = 1;
  DMA2_Stream4->CR = DMA_SxCR_EN;
  // Stream 0 is still enabled, but on another channel, so the lookup must pass over it to stream
  // 4.
  EXPECT_EQ(&mcu::dma(2).stream(4), mcu::dma_stream_for(mcu::DmaRequest::kAdc1));
  // With one item left, the next request is the one that completes the transfer.
  EXPECT_EQ(1u, mcu::dma(2).stream(4).requests_to_flag());
  s0()->CR = 0;
}

TEST(Dma, MemoryToPeripheralAndMemoryToMemory) {
  static const std::uint8_t src[4] = {1, 2, 3, 4};
  static std::uint8_t dst[4] = {};
  port().written.clear();
  DMA1_Stream5->PAR = port().address();
  DMA1_Stream5->M0AR = addr(src);
  DMA1_Stream5->NDTR = 4;
  DMA1_Stream5->CR = 0u << DMA_SxCR_CHSEL_Pos | DMA_SxCR_DIR_0 | DMA_SxCR_MINC | DMA_SxCR_EN;  // SPI3_TX
  // Each request moves one byte from src to the port, so four of them finish the transfer.
  for (int k = 0; k < 4; ++k) mcu::dma_request(mcu::DmaRequest::kSpi3Tx);
  EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4}), port().written);
  // HISR holds streams 4 to 7, so stream 5 is the second one in it.
  EXPECT_EQ(DMA_TCIF | DMA_HTIF, (std::uint32_t{DMA1->HISR} >> DMA_ISR_SHIFT(1)) & DMA_STREAM_FLAGS);

  // Memory to memory needs no request: it runs as it is enabled.
  DMA2_Stream1->PAR = addr(src);
  // In this direction PAR is the source and M0AR the destination.
  DMA2_Stream1->M0AR = addr(dst);
  // Two half-words make the 4 bytes compared below.
  DMA2_Stream1->NDTR = 2;
  // The controller does not allow memory-to-memory transfers in direct mode, so the FIFO has to be
  // on.
  DMA2_Stream1->FCR = DMA_SxFCR_DMDIS;
  DMA2_Stream1->CR = DMA_SxCR_DIR_1 | DMA_SxCR_PINC | DMA_SxCR_MINC | DMA_SxCR_PSIZE_0 | DMA_SxCR_MSIZE_0 | DMA_SxCR_EN;
  EXPECT_EQ(0, std::memcmp(src, dst, 4));
  EXPECT_EQ(0u, std::uint32_t{DMA2_Stream1->CR} & DMA_SxCR_EN);
}

TEST(Dma, ErrorsStopTheStreamAndRaiseItsInterruptLine) {
  struct Case {
    const char* what;
    void (*program)(DMA_Stream_TypeDef* s);
    bool (*act)();  // true when it expects the error to need a request
    std::uint32_t flag;
  };
  static std::array<std::uint8_t, 8> mem{};
  static const Case cases[] = {
      {"peripheral address that is no register",
       [](DMA_Stream_TypeDef* s) {
         // mem is plain memory, not a mapped register, so the first request fails on its
         // peripheral side.
         s->PAR = addr(mem.data());
         s->M0AR = addr(mem.data());
       },
       [] { return mcu::dma_request(mcu::DmaRequest::kAdc1); }, DMA_TEIF},
      {"memory the bus cannot write (flash)",
       [](DMA_Stream_TypeDef* s) {
         s->PAR = port().address();
         // The peripheral side is valid here; it is the write to flash that fails.
         s->M0AR = 0x08000000u;
       },
       [] { return mcu::dma_request(mcu::DmaRequest::kAdc1); }, DMA_TEIF},
      {"a burst the FIFO threshold cannot hold",
       [](DMA_Stream_TypeDef* s) {
         s->PAR = port().address();
         s->M0AR = addr(mem.data());
         s->FCR = DMA_SxFCR_DMDIS | 0 /*4 bytes*/;
         // MBURST 2 is a burst of eight, of 4-byte words: 32 bytes against a threshold of 4. The
         // error comes with enabling, so act() makes no request.
         s->CR = s->CR | 2u << DMA_SxCR_MBURST_Pos | DMA_SxCR_MSIZE_1;  // 8 words
       },
       [] { return false; }, DMA_FEIF},
      {"the memory address in use rewritten in double-buffer mode",
       [](DMA_Stream_TypeDef* s) {
         s->PAR = port().address();
         s->M0AR = addr(mem.data());
         s->M1AR = addr(mem.data() + 4);
         s->CR = s->CR | DMA_SxCR_DBM;
       },
       [] {
         s0()->M1AR = addr(mem.data());  // not in use: allowed
         // CT is still 0, so M0AR is the buffer in use, and writing even the same address is an
         // error.
         s0()->M0AR = addr(mem.data());  // in use: an error
         return false;
       },
       DMA_TEIF},
  };
  NVIC->ISER[DMA2_Stream0_IRQn / 32] = 1u << (DMA2_Stream0_IRQn % 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CR is cleared before the flags because disabling a running stream sets TCIF.
    s0()->CR = 0;
    DMA2->LIFCR = DMA_STREAM_FLAGS;
    // Without this, an interrupt left pending by the previous case would satisfy the check at the
    // end.
    NVIC->ICPR[DMA2_Stream0_IRQn / 32] = 1u << (DMA2_Stream0_IRQn % 32);
    s0()->FCR = 0;
    s0()->NDTR = 4;
    // Set before program(), which adds its own bits to CR and leaves EN to the end.
    s0()->CR = DMA_SxCR_MINC | DMA_SxCR_TEIE;
    c.program(s0());
    // ORed in after program(), because one case writes the whole of FCR and would drop the enable.
    s0()->FCR = s0()->FCR | DMA_SxFCR_FEIE;
    s0()->CR = s0()->CR | DMA_SxCR_EN;
    c.act();
    // Only the expected flag is compared; others may be set beside it.
    EXPECT_EQ(c.flag, flags0() & c.flag);
    EXPECT_EQ(0u, std::uint32_t{s0()->CR} & DMA_SxCR_EN) << "the stream stopped";
    EXPECT_TRUE(mcu::nvic().pending(DMA2_Stream0_IRQn));
  }
  EXPECT_FALSE(mcu::dma(2).log().guest_errors().empty());
  // A failing slave, as a test injects it.
  s0()->CR = 0;
  DMA2->LIFCR = DMA_STREAM_FLAGS;
  s0()->PAR = port().address();
  s0()->M0AR = addr(mem.data());
  s0()->NDTR = 4;
  s0()->CR = DMA_SxCR_EN;
  // Needs no request: the error is raised straight on the enabled stream, which must stop just as
  // after a real one.
  model0().inject_transfer_error();
  EXPECT_EQ(DMA_TEIF, flags0());
  EXPECT_FALSE(model0().active());
}

}  // namespace

namespace {

// A receiver handing over a block: the same memory, flags and counts as one
// request per item, across the half point and the circular wrap.
TEST(Dma, ABlockOfReceivedItemsIsTheSameAsItsRequests) {
  static std::array<std::uint16_t, 8> ring{};
  s0()->PAR = port().address();
  s0()->M0AR = addr(ring.data());
  s0()->NDTR = 8;
  s0()->CR = DMA_SxCR_PSIZE_0 | DMA_SxCR_MSIZE_0 | DMA_SxCR_MINC | DMA_SxCR_CIRC | DMA_SxCR_EN;
  const std::uint16_t first[3] = {1, 2, 3};
  // Three of eight items leave a count of 5, short of the half point, so no flag is due.
  ASSERT_TRUE(model0().receive_block(first, 3));
  EXPECT_EQ(5u, std::uint32_t{s0()->NDTR});
  EXPECT_EQ(0u, flags0());
  const std::uint16_t more[7] = {4, 5, 6, 7, 8, 9, 10};
  // The first of these seven reaches the half point and the fifth completes the ring. The count
  // reloads to 8, and 9 and 10 land in the first two slots, leaving 6.
  ASSERT_TRUE(model0().receive_block(more, 7));
  // 8 items filled the ring (half and complete passed), 2 more begin again.
  EXPECT_EQ((std::array<std::uint16_t, 8>{9, 10, 3, 4, 5, 6, 7, 8}), ring);
  EXPECT_EQ(DMA_HTIF | DMA_TCIF, flags0());
  EXPECT_EQ(6u, std::uint32_t{s0()->NDTR});
  EXPECT_EQ(0, port().reads) << "the values come with the block, not from the register";
  // Transmit direction and FIFO mode are not for it.
  EXPECT_FALSE(model0().transmit_block(1));
  stop0();
  DMA2->LIFCR = DMA_STREAM_FLAGS;
  s0()->FCR = DMA_SxFCR_DMDIS;
  s0()->NDTR = 8;
  s0()->CR = DMA_SxCR_PSIZE_0 | DMA_SxCR_MSIZE_0 | DMA_SxCR_MINC | DMA_SxCR_EN;
  // The stream is enabled with valid addresses, so the FIFO mode is what makes it refuse the
  // block.
  EXPECT_FALSE(model0().receive_block(first, 3));
  stop0();
  // Puts the direct path back, since FCR keeps its value when the stream is stopped.
  s0()->FCR = 0;
}

}  // namespace
