// PDM to PCM decimation for the MEMS microphones: one filter state per
// microphone, fed 1024 PDM bits (128 bytes, earliest bit in bit 0) per call
// and giving 16 PCM samples, a decimation by 64 (1.024 MHz -> 16 kHz nominal).
//
// Stages, all in fixed point:
//  1. sinc^5 decimating by 16 (a CIC's response), run non-recursively as ten
//     byte-indexed tables summed per output: 10 loads instead of 80 bit
//     operations, and no integrator wrap-around to manage. Order 5 is the
//     lowest whose attenuation of what folds onto 0..8 kHz at 64 kHz
//     (56..72 kHz and its repeats, where the modulator's shaped noise is
//     strong) reaches the final FIR's stopband: 85 dB; order 4 gives 68 dB.
//  2. 19-tap half-band decimating by 2 (64 -> 32 kHz): 5 multiplies per
//     output; its stopband (from 24 kHz) is all that can fold onto 0..8 kHz.
//  3. 64-tap FIR decimating by 2 (32 -> 16 kHz): the 8 kHz low-pass, flat
//     (+-0.02 dB) to 6 kHz with the droop of stages 1 and 2 undone, stopband
//     from 8 kHz, so nothing above the output's Nyquist frequency folds back.
//  4. First-order DC-blocking high-pass at HP_HZ, with error feedback so that
//     its rounding leaves no DC offset or limit cycle.
//  5. Optional second-order Butterworth low-pass when LP_HZ < Fs / 2.
//  6. Volume, rounding and saturation to 16 bits.
// Stages 1 to 3 are linear phase: the group delay is 18.6 output samples
// (1.16 ms at 16 kHz), the same at every frequency.
//
// Fixed point rather than the Cortex-M4F's single-precision FPU: the sinc
// stage is integer by nature, a 32 x 32 -> 64-bit multiply-accumulate takes
// one cycle where a float one takes three, the 64-bit sums keep every bit of
// the Q30 coefficients' products, and integer results are bit-identical on
// the target and on the virtual board whatever a compiler does with float
// contraction. Only PDM_Filter_Init computes in floating point (the
// cut-offs' coefficients).
//
// Frequencies are relative to Fs: with the microphones at 1 MHz instead of
// 1.024 MHz every figure scales by 15625 / 16000.
#pragma once

#include <cstdint>

// PDM bytes read per microphone per call, and PCM samples written.
inline constexpr int kPdmFilterInputBytes = 128;
inline constexpr int kPdmFilterOutputSamples = 16;

// The filter's memory between calls and its derived coefficients; set up by
// PDM_Filter_Init, not to be touched by callers.
struct PDMFilter_State {
  uint16_t in_stride;  // bytes between one microphone's consecutive bytes
  uint16_t out_stride;  // samples between consecutive outputs
  // Delay lines: the history each stage needs, then one call's new values.
  uint8_t pdm[8 + kPdmFilterInputBytes];
  int32_t quarter[18 + 4 * kPdmFilterOutputSamples];  // sinc^5 outputs, 64 kHz
  int32_t half[63 + 2 * kPdmFilterOutputSamples];  // half-band outputs, 32 kHz
  // High-pass: w = x - x1 + a w1, output scaled by (1 + a) / 2.
  bool hp_on;
  int32_t hp_a;  // Q30
  int32_t hp_gain;  // Q15, applied with the volume
  int32_t hp_x1, hp_w1;
  int64_t hp_residue;  // the rounding error fed back
  // Low-pass biquad, direct form I.
  bool lp_on;
  int32_t lp_b0, lp_b1, lp_b2, lp_a1, lp_a2;  // Q30
  int32_t lp_x1, lp_x2, lp_y1, lp_y2;
  int64_t lp_residue;
};

typedef struct {
  uint16_t Fs;  // output rate the cut-offs refer to, Hz
  float LP_HZ;  // low-pass cut-off; 0 or at least Fs / 2: the decimator's own
  float HP_HZ;  // high-pass cut-off; 0 (or at least Fs / 2): none
  uint16_t In_MicChannels;  // microphones interleaved byte by byte in the input (0 counts as 1)
  uint16_t Out_MicChannels;  // microphones interleaved sample by sample in the output (0 counts as 1)
  PDMFilter_State InternalFilter;
} PDMFilter_InitStruct;

// Derives the coefficients from the fields above and clears the history
// (the PDM history as silence, alternating bits).
void PDM_Filter_Init(PDMFilter_InitStruct* Filter);

// Filters one microphone's next 1024 bits: byte k of them is
// data[k * In_MicChannels], bit 0 first. Writes 16 samples (int16 values) to
// dataOut[n * Out_MicChannels] and nothing else. MicGain is the volume:
// full-scale PDM (all ones) maps to MicGain * 32768, saturated.
void PDM_Filter_64_LSB(uint8_t* data, uint16_t* dataOut, uint16_t MicGain, PDMFilter_InitStruct* Filter);
// The same with the earliest bit of each byte in bit 7.
void PDM_Filter_64_MSB(uint8_t* data, uint16_t* dataOut, uint16_t MicGain, PDMFilter_InitStruct* Filter);
