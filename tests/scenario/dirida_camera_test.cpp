// The DirIda loop's camera: the loop's default image, the J and I text
// commands, the binary image command inside a sequence, and the hardware
// version word that the fitted chips give.
#include <gtest/gtest.h>

#include <string>

#include "harness/dirida_host.h"

using harness::Channel;
using harness::DiridaHost;
using harness::kMillisecond;
using harness::kSecond;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

class DiridaCamera : public ::testing::TestWithParam<Channel> {
 protected:
  DiridaHost host{GetParam()};
  std::string image(std::size_t size) {
    host.send(bytes({0xB7, 0x00}));
    return host.receive(3 + size, 3 * kSecond);
  }
};

TEST_P(DiridaCamera, TheDefaultImageIsForty_by_FortyColourFromTheArena) {
  const std::string r = image(3200);
  ASSERT_EQ(3u + 3200u, r.size());
  EXPECT_EQ(bytes({0x01, 0x28, 0x28}), r.substr(0, 3));
  // The arena is in view: the pixels are not all the same.
  const std::string px = r.substr(3);
  EXPECT_NE(std::string::npos, px.find_first_not_of(px[0])) << "a uniform image";
  EXPECT_EQ("", host.exchange("")) << "nothing after the image";
  // A second one comes as well (the image memory was released).
  EXPECT_EQ(3u + 3200u, image(3200).size());
}

TEST_P(DiridaCamera, AnImageInsideASequenceComesInItsPlace) {
  host.send(bytes({0xB2, 0xB7, 0x9E, 0x00}));
  const std::string r = host.receive(16 + 3203 + 2, 3 * kSecond);
  ASSERT_EQ(16u + 3203u + 2u, r.size());
  EXPECT_EQ(bytes({0x01, 0x28, 0x28}), r.substr(16, 3));
  const int battery = harness::u16(r, 16 + 3203);
  EXPECT_NEAR(3.9 * 819.2, battery, 40) << "the battery bytes come last";
  // Two images in one sequence.
  host.send(bytes({0xB7, 0xB7, 0x00}));
  EXPECT_EQ(2u * 3203u, host.receive(2 * 3203, 5 * kSecond).size());
}

TEST_P(DiridaCamera, JSetsTheImageAndIReportsIt) {
  EXPECT_EQ("i,1,40,40,8,3200\r\n", host.exchange("I\r"));
  EXPECT_EQ("j\r\n", host.exchange("J,0,64,64,2\r", 300 * kMillisecond));
  EXPECT_EQ("i,0,64,64,2,4096\r\n", host.exchange("I\r"));
  std::string r = image(4096);
  ASSERT_EQ(4099u, r.size()) << "the largest greyscale square that fits";
  EXPECT_EQ(bytes({0x00, 0x40, 0x40}), r.substr(0, 3));

  // 9600 bytes do not fit: colour 40 x 40, the zoom kept.
  EXPECT_EQ("j\r\n", host.exchange("j,1,80,60,1\r", 300 * kMillisecond));
  EXPECT_EQ("i,1,40,40,1,3200\r\n", host.exchange("I\r"));
  EXPECT_EQ(3203u, image(3200).size());

  // A negative size is no size: the defaults again.
  EXPECT_EQ("j\r\n", host.exchange("J,1,-40,40,4\r", 300 * kMillisecond));
  EXPECT_EQ("i,1,40,40,4,3200\r\n", host.exchange("I\r"));
  EXPECT_EQ(3203u, image(3200).size());

  // 4136 bytes exactly fit: 2068 colour pixels (a 2068 x 1 window at zoom 1).
  EXPECT_EQ("j\r\n", host.exchange("J,1,94,22,1,0,0\r", 300 * kMillisecond));
  EXPECT_EQ("i,1,94,22,1,4136\r\n", host.exchange("I\r"));
  r = image(4136);
  EXPECT_EQ(4139u, r.size()) << "header and image fill the buffer exactly";
}

INSTANTIATE_TEST_SUITE_P(BothChannels, DiridaCamera, ::testing::Values(Channel::kUsb, Channel::kRadio),
                         [](const auto& info) { return std::string(harness::channel_name(info.param)); });

// The version word: the ICM-20948 first, then the OV7670, else 0xFFF7.
struct Version {
  sim::ImuChip imu;
  sim::CameraChip camera;
  const char* word;
};

class DiridaVersion : public ::testing::TestWithParam<Version> {};

TEST_P(DiridaVersion, VReportsTheHardwareVersionWord) {
  sim::BoardOptions o;
  o.imu = GetParam().imu;
  o.camera = GetParam().camera;
  DiridaHost host(Channel::kUsb, o);
  const std::string v = host.exchange("V\r");
  EXPECT_EQ(std::string("v,DirIda protocol version 2.0 for the tarlo2\r\nHW version: ") + GetParam().word + "\r\n", v);
}

INSTANTIATE_TEST_SUITE_P(Chips, DiridaVersion,
                         ::testing::Values(Version{sim::ImuChip::kIcm20948, sim::CameraChip::kOv7670, "FFF5"},
                                           Version{sim::ImuChip::kMpu9250, sim::CameraChip::kOv7670, "FFF6"},
                                           Version{sim::ImuChip::kMpu9250, sim::CameraChip::kPo8030, "FFF7"},
                                           Version{sim::ImuChip::kMpu9250, sim::CameraChip::kPo6030, "FFF7"}),
                         [](const auto& info) { return std::string(info.param.word) + "_" + std::to_string(info.index); });

}  // namespace
