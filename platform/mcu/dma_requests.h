// The DMA request lines of the STM32F407's peripherals and the streams and
// channels that can serve each (RM0090, DMA1 and DMA2 request mapping).
#pragma once

#include <cstdint>
#include <span>

namespace mcu {

enum class DmaRequest : std::uint8_t {
  kSpi1Rx, kSpi1Tx, kSpi2Rx, kSpi2Tx, kSpi3Rx, kSpi3Tx,
  kI2s2ExtRx, kI2s2ExtTx, kI2s3ExtRx, kI2s3ExtTx,
  kI2c1Rx, kI2c1Tx, kI2c2Rx, kI2c2Tx, kI2c3Rx, kI2c3Tx,
  kUsart1Rx, kUsart1Tx, kUsart2Rx, kUsart2Tx, kUsart3Rx, kUsart3Tx,
  kUart4Rx, kUart4Tx, kUart5Rx, kUart5Tx, kUsart6Rx, kUsart6Tx,
  kAdc1, kAdc2, kAdc3, kDac1, kDac2, kDcmi, kSdio,
  kCrypIn, kCrypOut, kHashIn,
  kTim1Up, kTim1Ch1, kTim1Ch2, kTim1Ch3, kTim1Ch4, kTim1Trig, kTim1Com,
  kTim2Up, kTim2Ch1, kTim2Ch2, kTim2Ch3, kTim2Ch4,
  kTim3Up, kTim3Ch1, kTim3Ch2, kTim3Ch3, kTim3Ch4, kTim3Trig,
  kTim4Up, kTim4Ch1, kTim4Ch2, kTim4Ch3,
  kTim5Up, kTim5Ch1, kTim5Ch2, kTim5Ch3, kTim5Ch4, kTim5Trig,
  kTim6Up, kTim7Up,
  kTim8Up, kTim8Ch1, kTim8Ch2, kTim8Ch3, kTim8Ch4, kTim8Trig, kTim8Com,
  kCount
};

// One place a request can be served: controller (1 or 2), stream, channel.
struct DmaRoute {
  std::uint8_t controller;
  std::uint8_t stream;
  std::uint8_t channel;
};

// The routes of a request, in the order the reference manual lists them.
std::span<const DmaRoute> dma_routes(DmaRequest r);
const char* dma_request_name(DmaRequest r);

}  // namespace mcu
