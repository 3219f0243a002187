// The debug shell's commands on the card, the camera and the microphones:
// a card image made by mkfs.fat and filled by mcopy, read and written by
// the file commands and checked again by mtools and fsck.fat; the raw bytes
// of mic_data and cam_send against the buffers they came from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/microphone.h"
#include "camera/dcmi_camera.h"
#include "devices/usb_host.h"
#include "firmware/sense_move_util.h"
#include "harness/fat_tools.h"
#include "harness/robot.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;
using sense_move::Guest;

namespace {

// Every test boots a simulated robot with the selector at 1, waits for the prompt, then checks
// what the shell sends back. ShellOn owns that robot and frames a text exchange: it empties the
// host's received bytes, sends a line, lets virtual time run until the prompt returns and strips
// echo and prompt. Card builds its image with PC tools before a test hands it to a ShellOn, so
// both sides can be compared. The camera and microphone dumps are binary, so those tests wait for
// a byte count instead and compare with firmware memory read through a Guest.
constexpr char kPrompt[] = "ch> ";

// The size test must come first: the sizes are unsigned, so with a shorter `s` the subtraction
// would wrap and compare() would throw.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class ShellOn {
 public:
  // The wait uses EXPECT because a fatal assertion returns from its function, which a constructor
  // cannot do. A failed boot is recorded and the test goes on.
  explicit ShellOn(sim::BoardOptions o) : robot_(at_shell(std::move(o))) {
    sim::UsbHost& host = robot_.board().usb_host();
    EXPECT_TRUE(robot_.run_until([&] { return ends_with(host.received(), kPrompt); }, 10 * kSecond))
        << host.received();
    host.take_received();
  }
  Robot& robot() { return robot_; }

  // The command's output without its echo and the next prompt.
  std::string type(const std::string& line, Time limit = 10 * kSecond) {
    sim::UsbHost& host = robot_.board().usb_host();
    // Leftover bytes would push the echo away from position 0, where the check below looks for it.
    host.take_received();
    host.write(line + "\r");
    const std::string echo = line + "\r\n";
    const bool prompted = robot_.run_until(
        [&] {
          const std::string& s = host.received();
          // The 4 is the prompt's length. A command that prints nothing just meets the bound:
          // "unmount" echoes 9 bytes, so 13 bytes end the wait and the output is "".
          return s.size() >= echo.size() + 4 && ends_with(s, kPrompt);
        },
        limit);
    std::string out = host.take_received();
    EXPECT_TRUE(prompted) << "no prompt after \"" << line << "\", got \"" << out << "\"";
    // After a timeout or an unexpected echo the raw text goes back whole, so the caller's own
    // comparison shows what came.
    if (!prompted || out.compare(0, echo.size(), echo) != 0) return out;
    return out.substr(echo.size(), out.size() - echo.size() - 4);
  }

 private:
  // Static, since it runs while robot_ is still being constructed. It replaces any selector
  // position the caller set.
  static sim::BoardOptions at_shell(sim::BoardOptions o) {
    o.selector = 1;
    return o;
  }
  Robot robot_;
};

// A FAT16 card: a label and serial of our choosing, a text file with a date
// of our choosing, a file with a zero byte, a folder with a file.
class Card : public ::testing::Test {
 protected:
  // Order matters here: the image is formatted first, and each file exists in the temporary folder
  // before mcopy takes it.
  void SetUp() override {
    image = dir.path("card.img");
    ASSERT_EQ(0, harness::make_fat_image(image, "-F 16 -n TARLO2 -i 1234ABCD", 16 * 1024).status);
    write("notes.txt", "first line\nsecond line");
    std::string zero(300, 'a');
    // The string stays 300 bytes long: a zero at index 10 and five B's at 255 to 259, leaving 40
    // a's after them. With chunks of 255 bytes, the second one begins exactly at the B's.
    zero[10] = '\0';
    zero.replace(255, 5, "BBBBB");
    write("zero.bin", zero);
    write("song.txt", "la la");
    // The date has to be set before the copy, where mcopy's -m carries the modification time onto
    // the card.
    ASSERT_EQ(0, harness::run_command("touch -d '2024-03-05 14:07:32' " + harness::shell_quote(dir.path("notes.txt")))
                     .status);
    ASSERT_EQ(0, harness::mtools("mmd", image, "::/music").status);
    ASSERT_EQ(0, harness::mtools("mcopy", image, "-m " + harness::shell_quote(dir.path("notes.txt")) + " ::/").status);
    ASSERT_EQ(0, harness::mtools("mcopy", image, harness::shell_quote(dir.path("zero.bin")) + " ::/").status);
    ASSERT_EQ(0, harness::mtools("mcopy", image, harness::shell_quote(dir.path("song.txt")) + " ::/music/").status);
  }
  void write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // mcopy reads it. The string's length, not a terminator, sets the size, so the zero byte is
    // written too.
    std::ofstream(dir.path(name), std::ios::binary) << content;
  }
  // Valid only once SetUp has filled in `image`.
  sim::BoardOptions with_card() {
    sim::BoardOptions o;
    o.sd_image = image;
    return o;
  }
  harness::TempDir dir;
  std::string image;
};

TEST_F(Card, FileCommandsReadWhatMtoolsWroteAndWriteWhatMtoolsReads) {
  {
    // The enclosing block ends the robot's life before the PC tools open the same image below.
    ShellOn sh(with_card());
    EXPECT_EQ("FS: f_mount() succeeded\r\n", sh.type("mount"));
    EXPECT_EQ("LABEL: TARLO2\r\n  S/N: 0x1234ABCD\r\n", sh.type("getlabel"));
    const std::string tree = sh.type("tree");
    EXPECT_NE(std::string::npos, tree.find("2024-03-05 14:07:32       /notes.txt\r\n")) << tree;
    EXPECT_NE(std::string::npos, tree.find("<DIR> /music/\r\n")) << tree;
    EXPECT_NE(std::string::npos, tree.find("       /music/song.txt\r\n")) << tree;
    EXPECT_NE(std::string::npos, tree.find("       /zero.bin\r\n")) << tree;

    EXPECT_EQ("first line\nsecond line\r\n", sh.type("cat notes.txt"));
    // The first chunk shows up to its zero byte; the next chunk follows.
    EXPECT_EQ("aaaaaaaaaa" + std::string("BBBBB") + std::string(40, 'a') + "\r\n", sh.type("cat zero.bin"));
    EXPECT_EQ("FS: f_open(nothing) failed.\r\n\tCould not find the file.\r\n", sh.type("cat nothing"));

    EXPECT_EQ(
        "FS: f_open(\"hello.txt\") succeeded\r\nFS: f_puts(\"Hello World\",\"hello.txt\") succeeded\r\n",
        sh.type("hello"));
    EXPECT_EQ("FS: f_mkdir(logs) succeeded\r\n", sh.type("mkdir logs"));
    EXPECT_EQ("FS: f_mkdir(logs) failed\r\n\tAccess denied due to prohibited access.\r\n", sh.type("mkdir logs"));
    EXPECT_EQ("FS: f_setlabel(ROBOT7) succeeded.\r\n", sh.type("setlabel ROBOT7"));

    const std::string free = sh.type("free");
    unsigned long clusters = 0, spc = 0, bytes = 0;
    // Whitespace in a scanf format matches any run of whitespace, so this checks the three numbers
    // and their words, not the exact line ends.
    ASSERT_EQ(3, std::sscanf(free.c_str(), "FS: %lu free clusters\r\n    %lu sectors per cluster\r\n%lu B free", &clusters,
                             &spc, &bytes))
        << free;
    // The printed total has to agree with the other two figures at 512 bytes a sector. The next
    // check wants over 15 MiB (15728640 bytes) free on the 16 MB card.
    EXPECT_EQ(clusters * spc * 512, bytes);
    EXPECT_GT(clusters * spc * 512, 15ul * 1024 * 1024);

    // The driver test overwrites blocks in the volume's data area and puts
    // them back; the card stays mounted.
    const std::string sdc = sh.type("sdc all", 60 * kSecond);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(0u, sdc.rfind("Connecting... OK\r\n\r\nCard Info\r\nCSD      : ", 0)) << sdc;
    EXPECT_NE(std::string::npos, sdc.find("\r\nMode     : SDV20\r\nCapacity : 16MB\r\n")) << sdc;
    EXPECT_NE(std::string::npos, sdc.find("Single block aligned read performance:           ")) << sdc;
    EXPECT_NE(std::string::npos, sdc.find("16 sequential blocks unaligned read performance: ")) << sdc;
    EXPECT_NE(std::string::npos, sdc.find("Writing...OK\r\nReading...OK\r\nWriting...OK\r\nReading...OK\r\n")) << sdc;
    EXPECT_EQ(std::string::npos, sdc.find("failed")) << sdc;
    // Reading a file again shows that its data survived the block writes of the driver test.
    EXPECT_EQ("first line\nsecond line\r\n", sh.type("cat notes.txt"));
    EXPECT_EQ("", sh.type("unmount"));
    sh.robot().run_for(100 * kMillisecond);
  }
  // From here the PC tools judge what the firmware wrote. The file holds the bare text, without a
  // line end.
  const auto hello = harness::mtools("mtype", image, "::/hello.txt");
  EXPECT_EQ("Hello World", hello.out);
  const std::string listing = harness::mtools("mdir", image, "-b ::/").out;
  EXPECT_NE(std::string::npos, listing.find("::/logs")) << listing;
  EXPECT_NE(std::string::npos, harness::mtools("mlabel", image, "-s ::").out.find("ROBOT7"));
  // fsck.fat exits with 0 only when it finds no errors in the file system.
  const auto fsck = harness::fsck_fat(image);
  EXPECT_EQ(0, fsck.status) << fsck.out;
}

TEST_F(Card, ACardThatIsWriteProtectedRefusesWritesWithTheirReason) {
  sim::BoardOptions o = with_card();
  // The card still mounts and reads; only the write is expected to fail.
  o.sd_read_only = true;
  ShellOn sh(o);
  EXPECT_EQ("FS: f_mount() succeeded\r\n", sh.type("mount"));
  EXPECT_EQ("FS: f_mkdir(logs) failed\r\n\tThe physical drive is write protected.\r\n", sh.type("mkdir logs"));
  EXPECT_EQ("first line\nsecond line\r\n", sh.type("cat notes.txt"));
}

TEST(ShellCamera, CamSendWritesTheCapturedImageRawAfterFiveSeconds) {
  ShellOn sh({});
  Guest guest(sh.robot());
  EXPECT_EQ("Registered color format\r\nRegistered x subsampling x4\r\nRegistered y subsampling x4\r\n",
            sh.type("cam_conf1 0 4 4"));
  EXPECT_EQ("Configuration set correctly\r\n", sh.type("cam_conf2 0 0 640 480"));
  EXPECT_EQ("Register written correctly\r\n", sh.type("cam_brightness -5"));
  EXPECT_EQ("DCMI prepared.\r\n", sh.type("cam_dcmi_prepare 0"));
  EXPECT_EQ("", sh.type("cam_capture"));

  sim::UsbHost& host = sh.robot().board().usb_host();
  host.take_received();
  host.write("cam_send\r");
  const std::string announce = "cam_send\r\nThe image will be sent within 5 seconds\r\n";
  // 640 by 480 subsampled by 4 each way is 160 by 120 pixels, at two bytes each: 38400 bytes.
  const std::size_t size = 160 * 120 * 2;
  const Time start = sh.robot().now();
  // The wait counts bytes, since pixel data could by chance end like a prompt: 51 for echo and
  // announcement, 38400 for the image and 4 for the prompt make 38455.
  ASSERT_TRUE(sh.robot().run_until([&] { return host.received().size() >= announce.size() + size + 4; }, 10 * kSecond));
  EXPECT_GE(sh.robot().now() - start, 5 * kSecond);
  const std::string got = host.take_received();
  ASSERT_EQ(announce, got.substr(0, announce.size()));
  EXPECT_EQ(kPrompt, got.substr(got.size() - 4));
  std::vector<std::uint8_t> in_memory;
  // The buffer is read before cam_dcmi_unprepare releases it. The capture was a one-shot, so no
  // later frame replaces the one that was sent.
  ASSERT_TRUE(guest.run([&] {
    const uint8_t* p = dcmi_get_first_buffer_ptr();
    in_memory.assign(p, p + size);
  }));
  EXPECT_TRUE(std::memcmp(in_memory.data(), got.data() + announce.size(), size) == 0);
  EXPECT_EQ("DCMI released correctly\r\n", sh.type("cam_dcmi_unprepare"));
  // Nothing prepared: a stop refuses.
  EXPECT_EQ("DCMI stop stream error\r\n", sh.type("cam_send"));
  // Subsampling by 2 gives 320 by 240 pixels, or 153600 bytes, four times the image that fitted;
  // preparing it must be refused.
  sh.type("cam_conf1 0 2 2");
  EXPECT_EQ("Configuration set correctly\r\n", sh.type("cam_conf2 0 0 640 480"));
  EXPECT_EQ("Cannot prepare dcmi, image size too big.\r\n", sh.type("cam_dcmi_prepare 0"));
}

TEST(ShellCamera, WithNoCameraFittedEverySettingReportsItsError) {
  sim::BoardOptions o;
  o.camera = sim::CameraChip::kNone;
  ShellOn sh(o);
  // The shell itself works without a camera; each of these settings passes on the driver's -1 in
  // its own wording.
  EXPECT_EQ("Cannot write register (-1)\r\n", sh.type("cam_brightness 3"));
  EXPECT_EQ("Cannot set mirroring (-1)\r\n", sh.type("cam_mirror 1 0"));
  EXPECT_EQ("Cannot set configuration (-1)\r\n", sh.type("cam_conf2 0 0 640 480"));
  EXPECT_EQ("Cannot set exposure time (-1)\r\n", sh.type("cam_exposure 128 0"));
}

TEST(ShellMicrophones, MicDataSendsItsHeaderAndTheNewestBuffer) {
  ShellOn sh({});
  Guest guest(sh.robot());
  sim::UsbHost& host = sh.robot().board().usb_host();
  host.take_received();
  host.write("mic_data\r");
  const std::string echo = "mic_data\r\n";
  const std::size_t size = 1280;
  // The fine 50 us step stops the run soon after the last data byte, while the buffer that was
  // sent is still the newest.
  ASSERT_TRUE(sh.robot().run_until([&] { return host.received().size() >= echo.size() + 4 + size; }, 2 * kSecond,
                                   50 * kMicrosecond));
  // The buffer does not change for 10 ms after it completes: look at it now.
  std::vector<std::uint8_t> in_memory;
  ASSERT_TRUE(guest.run([&] {
    const auto* p = reinterpret_cast<const uint8_t*>(mic_get_buffer_ptr());
    in_memory.assign(p, p + size);
  }));
  // The bytes are copied, not taken, because part of the prompt may already be among them and the
  // last wait needs it whole.
  const std::string got = host.received();
  // The last two header bytes, 0x05 and 0x00, read high byte first give 1280, the data's size. The
  // zero is appended separately because a literal's conversion to a string would stop at it.
  ASSERT_EQ(echo + "\xAA\x55\x05" + std::string(1, '\0'), got.substr(0, echo.size() + 4));
  EXPECT_TRUE(std::memcmp(in_memory.data(), got.data() + echo.size() + 4, size) == 0);
  ASSERT_TRUE(sh.robot().run_until([&] { return ends_with(host.received(), kPrompt); }, kSecond));
}

// The robot's own speaker is a source of the arena's sound: its
// microphones hear a tone it plays, and silence again once it stops.
TEST(ShellMicrophones, TheMicrophonesHearTheRobotsOwnSpeaker) {
  ShellOn sh({});
  auto volumes = [&] {
    std::vector<int> v;
    // atoi stops at the line end after the number. The four values come from four commands in
    // turn, so they are not from the same instant.
    for (int m = 0; m < 4; ++m) v.push_back(std::atoi(sh.type("volume " + std::to_string(m)).c_str()));
    return v;
  };
  // The 200 ms pauses here and after each change of the tone let the volumes settle before they
  // are read.
  sh.robot().run_for(200 * kMillisecond);
  for (int v : volumes()) EXPECT_LT(v, 300);
  EXPECT_EQ("", sh.type("audio_play 1000"));
  sh.robot().run_for(200 * kMillisecond);
  const std::vector<int> playing = volumes();
  for (int v : playing) EXPECT_GT(v, 1000);
  // The speaker is at the back: the back microphone is the closest, the
  // front one the furthest.
  EXPECT_GT(playing[2], playing[0]);
  // Index 2 is the back microphone and 3 the front one. Microphones 0 and 1 must both be louder
  // than the front, but are not compared with each other.
  EXPECT_GT(playing[0], playing[3]);
  EXPECT_GT(playing[1], playing[3]);
  EXPECT_EQ("", sh.type("audio_stop"));
  sh.robot().run_for(200 * kMillisecond);
  for (int v : volumes()) EXPECT_LT(v, 300);
}

}  // namespace
