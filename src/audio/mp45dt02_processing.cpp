#include "mp45dt02_processing.h"

#include <string.h>

#include "ch.h"
#include "pdm_filter/pdm_filter.h"

namespace {

constexpr size_t kRingFrames = 256;  // 16-bit frames in each receive ring
constexpr size_t kPdmBytes = 256;    // one half ring: 2048 bits, 1024 per microphone
constexpr size_t kPcmPerPair = 32;   // 16 samples of each of the pair
constexpr size_t kFramesPerSlot = 16;
constexpr size_t kSlots = 10;
constexpr uint16_t kBufferValues = 640;
constexpr uint16_t kVolume = 4;

struct mp45dt02I2sData {
  uint32_t offset;
  uint32_t number;
  uint16_t buffer[kRingFrames];
  uint32_t guard;
};

struct mp45dt02SPIData {
  uint32_t offset;
  uint32_t number;
  uint16_t tx_buffer[kRingFrames];
  uint16_t rx_buffer[kRingFrames];
  uint32_t guard;
};

mp45dt02I2sData i2s_data;
mp45dt02SPIData spi_data;

uint8_t I2S_PDM_samples[kPdmBytes];
uint8_t SPI_PDM_samples[kPdmBytes];
int16_t I2S_PCM_samples[kPcmPerPair];
int16_t SPI_PCM_samples[kPcmPerPair];

PDMFilter_InitStruct PDM_filter_I2S[2];
PDMFilter_InitStruct PDM_filter_SPI[2];

int16_t PCM_buffer1[kBufferValues];
int16_t PCM_buffer2[kBufferValues];
int16_t* PCM_buffer_ptr_curr = PCM_buffer1;
int16_t* PCM_buffer_ptr_last = PCM_buffer2;
uint8_t PCM_buffer_index = 0;

mp45dt02Config initConfig;
semaphore_t DataProcessingSem;

THD_WORKING_AREA(DataProcessing_wa, 1400 - 376);

// 2 MHz bit clock: 32 MHz I2S kernel clock / (2 x 8). LSB-justified, clock
// idle high, 32-bit data in a 16-bit channel, master receive.
const I2SConfig i2s_config = {nullptr, i2s_data.buffer, 128, mp45dt02I2SCb, 0x032C, 0x0008};
const SPISlaveConfig spi_config = {mp45dt02SPICb, nullptr, 0, 0x800, 128};

void init_filter(PDMFilter_InitStruct* f) {
  f->Fs = 16000;
  f->LP_HZ = 8000;
  f->HP_HZ = 10;
  f->In_MicChannels = 2;
  f->Out_MicChannels = 2;
  PDM_Filter_Init(f);
}

// Separates one pair's interleaved bits: even bits are the first
// microphone's, odd bits the second's, eight of each per output byte.
inline void demux_pair(const uint8_t* in, uint8_t* out) {
  const uint8_t b0 = in[0];
  const uint8_t b1 = in[1];
  out[0] = static_cast<uint8_t>(Channel_Demux[b0 & 0x55] | Channel_Demux[b1 & 0x55] << 4);
  out[1] = static_cast<uint8_t>(Channel_Demux[(b0 >> 1) & 0x55] | Channel_Demux[(b1 >> 1) & 0x55] << 4);
}

// 2 x number pairs of bytes (a multiple of 4), four pairs a turn.
void demux(const uint8_t* in, uint8_t* out, uint32_t number) {
  for (uint32_t i = 0; i < 2 * number; i += 4) {
    demux_pair(in + 2 * i, out + 2 * i);
    demux_pair(in + 2 * i + 2, out + 2 * i + 2);
    demux_pair(in + 2 * i + 4, out + 2 * i + 4);
    demux_pair(in + 2 * i + 6, out + 2 * i + 6);
  }
}

THD_FUNCTION(DataProcessing, arg) {
  (void)arg;
  chRegSetThreadName("DataProcessing");
  while (!chThdShouldTerminateX()) {
    // One signal from each receiver: they are clocked alike.
    chSemWait(&DataProcessingSem);
    chSemWait(&DataProcessingSem);

    demux(reinterpret_cast<const uint8_t*>(i2s_data.buffer) + 4 * i2s_data.offset, I2S_PDM_samples, i2s_data.number);
    demux(reinterpret_cast<const uint8_t*>(spi_data.rx_buffer) + 4 * spi_data.offset, SPI_PDM_samples,
          spi_data.number);

    // The receivers shift the line's bits in MSB first: after the
    // separation each microphone byte has its earliest bit in bit 7.
    uint16_t* i2s_pcm = reinterpret_cast<uint16_t*>(I2S_PCM_samples);
    uint16_t* spi_pcm = reinterpret_cast<uint16_t*>(SPI_PCM_samples);
    PDM_Filter_64_MSB(I2S_PDM_samples, i2s_pcm, kVolume, &PDM_filter_I2S[0]);
    PDM_Filter_64_MSB(SPI_PDM_samples, spi_pcm, kVolume, &PDM_filter_SPI[0]);
    PDM_Filter_64_MSB(I2S_PDM_samples + 1, i2s_pcm + 1, kVolume, &PDM_filter_I2S[1]);
    PDM_Filter_64_MSB(SPI_PDM_samples + 1, spi_pcm + 1, kVolume, &PDM_filter_SPI[1]);

    int16_t* slot = PCM_buffer_ptr_curr + 64 * PCM_buffer_index;
    for (size_t j = 0; j < kFramesPerSlot; ++j) {
      slot[4 * j + 0] = I2S_PCM_samples[2 * j];
      slot[4 * j + 1] = I2S_PCM_samples[2 * j + 1];
      slot[4 * j + 2] = SPI_PCM_samples[2 * j + 1];
      slot[4 * j + 3] = SPI_PCM_samples[2 * j];
    }

    if (PCM_buffer_index == kSlots - 1) {
      PCM_buffer_index = 0;
      initConfig.fullbufferCb(PCM_buffer_ptr_curr, kBufferValues);
      PCM_buffer_ptr_last = PCM_buffer_ptr_curr;
      PCM_buffer_ptr_curr = PCM_buffer_ptr_curr == PCM_buffer1 ? PCM_buffer2 : PCM_buffer1;
    } else {
      ++PCM_buffer_index;
    }
  }
}

}  // namespace

// Entry i holds bit 2k of i in bit k, for the indexes masked with 0x55.
constexpr uint8_t demux_entry(unsigned i) {
  return static_cast<uint8_t>((i & 1) | ((i >> 1) & 2) | ((i >> 2) & 4) | ((i >> 3) & 8));
}
#define DEMUX4(i) demux_entry(i), demux_entry(i + 1), demux_entry(i + 2), demux_entry(i + 3)
#define DEMUX16(i) DEMUX4(i), DEMUX4(i + 4), DEMUX4(i + 8), DEMUX4(i + 12)
const uint8_t Channel_Demux[128] = {DEMUX16(0),  DEMUX16(16), DEMUX16(32), DEMUX16(48),
                                    DEMUX16(64), DEMUX16(80), DEMUX16(96), DEMUX16(112)};

void mp45dt02Init(mp45dt02Config* config) {
  initConfig.fullbufferCb = config->fullbufferCb;
  chSemObjectInit(&DataProcessingSem, 0);
  chThdCreateStatic(DataProcessing_wa, sizeof(DataProcessing_wa), NORMALPRIO + 1, DataProcessing, NULL);

  init_filter(&PDM_filter_I2S[0]);
  init_filter(&PDM_filter_I2S[1]);
  init_filter(&PDM_filter_SPI[0]);
  init_filter(&PDM_filter_SPI[1]);

  memset(&spi_data, 0, sizeof(spi_data));
  spi3SlaveInit(&SPISLAVED3);
  spi3SlaveStart(&SPISLAVED3, &spi_config);
  spi3SlaveStartExchange(&SPISLAVED3, kRingFrames, spi_data.tx_buffer, spi_data.rx_buffer);

  memset(&i2s_data, 0, sizeof(i2s_data));
  i2sStart(&I2SD2, &i2s_config);
  i2sStartExchange(&I2SD2);
}

int16_t* mp45dt02BufferPtr(void) { return PCM_buffer_ptr_last; }

void mp45dt02I2SCb(I2SDriver* i2sp, size_t offset, size_t number) {
  (void)i2sp;
  chSysLockFromISR();
  i2s_data.offset = static_cast<uint32_t>(offset);
  i2s_data.number = static_cast<uint32_t>(number);
  chSemSignalI(&DataProcessingSem);
  chSysUnlockFromISR();
}

void mp45dt02SPICb(SPISlaveDriver* spip, size_t offset, size_t number) {
  (void)spip;
  chSysLockFromISR();
  spi_data.offset = static_cast<uint32_t>(offset);
  spi_data.number = static_cast<uint32_t>(number);
  chSemSignalI(&DataProcessingSem);
  chSysUnlockFromISR();
}
