// --sd, --sd-eject, --sd-insert and --speaker as a user meets them: the card
// in the slot (its detect pin and its comings and goings in the trace), a
// speaker recording that is a WAV file sox reads, and the refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "harness/fat_tools.h"
#include "harness/sim_process.h"
#include "harness/sound.h"

namespace {

TEST(SdSpeakerOptions, TheCardComesAndGoesAtItsTimesAndTheRecordingIsAWavFile) {
  harness::TempDir dir;
  const std::string img = dir.path("card.img"), trace = dir.path("run.trace"), wav = dir.path("speaker.wav");
  ASSERT_EQ(0, harness::make_fat_image(img, "-F 12", 2048).status);
  harness::SimProcess sim({"--fast", "--usb", "none", "--for", "3s", "--sd", img, "--sd-eject", "1s", "--sd-insert",
                           "2s", "--speaker", wav, "--trace", trace, "--trace-kinds", "sd,pin"});
  ASSERT_EQ(0, sim.wait()) << sim.errors();
  const std::string t = harness::read_file(trace);
  EXPECT_NE(std::string::npos, t.find("1000000 sd removed")) << t;
  EXPECT_NE(std::string::npos, t.find("2000000 sd inserted")) << t;
  EXPECT_NE(std::string::npos, t.find("1000000 pin PE7 SD_DETECT 1")) << t;
  EXPECT_NE(std::string::npos, t.find("2000000 pin PE7 SD_DETECT 0")) << t;
  // Nothing played: a valid file without samples.
  harness::Wav w;
  EXPECT_TRUE(harness::read_wav(wav, &w));
  EXPECT_TRUE(w.samples.empty());
  EXPECT_EQ(0, harness::run_command("sox " + wav + " -n stat").status);
}

TEST(SdSpeakerOptions, BadCardsAndTimesAreRefusedWithTheirReason) {
  harness::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } const kCases[] = {
      {{"--sd", dir.path("missing.img")}, 2, "cannot open SD image"},
      {{"--sd-eject", "1s"}, 2, "need a card"},
      {{"--sd", dir.path("missing.img"), "--sd-eject", "soon"}, 2, "not a time"},
      {{"--speaker", dir.path("no/such/dir/out.wav")}, 2, "cannot write"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"--fast", "--usb", "none", "--for", "1s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    harness::SimProcess sim(args);
    EXPECT_EQ(c.status, sim.wait()) << c.says;
    EXPECT_NE(std::string::npos, sim.errors().find(c.says)) << sim.errors();
  }
  harness::SimProcess help({"--help"});
  ASSERT_EQ(0, help.wait());
  for (const char* o : {"--sd IMAGE[:ro]", "--sd-eject AT", "--sd-insert AT", "--speaker FILE.wav"})
    EXPECT_NE(std::string::npos, help.output().find(o)) << o;
}

}  // namespace
