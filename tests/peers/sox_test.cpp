// Debian's sox as the peer of the microphones' recording: it reads the
// --mic-out file's header and samples and agrees with the firmware's PCM on
// the rate, the channels and a tone's level; it also makes the WAV file a
// --sound option places in the arena.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "harness/sim_process.h"

using harness::SimProcess;

namespace {

// The command's standard output and error.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The number after "LABEL" and a colon in sox's report.
std::optional<double> field(const std::string& report, const std::string& label) {
  const auto at = report.find(label);
  if (at == std::string::npos) return std::nullopt;
  const auto colon = report.find(':', at);
  return std::strtod(report.c_str() + colon + 1, nullptr);
}

// Channel `ch` (0 based) of a 4-channel 16-bit WAV from its data chunk on,
// as a share of full scale; skips `skip` seconds.
std::vector<double> channel(const std::string& bytes, int ch, double skip) {
  std::vector<double> x;
  const auto data = bytes.find("data");
  if (data == std::string::npos) return x;
  const std::size_t first = data + 8 + static_cast<std::size_t>(skip * 15625) * 8;
  for (std::size_t p = first + 2 * static_cast<std::size_t>(ch); p + 1 < bytes.size(); p += 8) {
    int16_t v;
    std::memcpy(&v, bytes.data() + p, 2);
    x.push_back(v / 32768.0);
  }
  return x;
}

double rms(const std::vector<double>& x) {
  double m = 0, s = 0;
  for (double v : x) m += v;
  m /= static_cast<double>(x.size());
  for (double v : x) s += (v - m) * (v - m);
  return std::sqrt(s / static_cast<double>(x.size()));
}

// The front microphone's RMS, as a share of full scale, for 70 dB SPL at 1 m
// from 269 mm away: 1/r, -26 dBFS for 94 dB SPL (28.28 Pa full scale), volume 4.
const double kFrontRms = 20e-6 * std::pow(10.0, 70.0 / 20) * 1000 / 269 / 28.28 * 4;

SimProcess record(const std::vector<std::string>& extra, const std::string& out) {
  std::vector<std::string> args = {"--fast", "--for", "4s", "--usb", "none", "--mic-out", out};
  args.insert(args.end(), extra.begin(), extra.end());
  return SimProcess(args);
}

TEST(SoxPeer, ReadsTheFourChannelRecordingAndAgreesOnTheTonesLevel) {
  const std::string arena = harness::temp_path("tone.arena");
  harness::write_file(arena, "arena 1000 800\nstart 300 400 0\ntone 600 400 1000 70\n");
  const std::string wav = harness::temp_path("mics.wav");
  SimProcess p = record({"--world", arena}, wav);
  ASSERT_EQ(0, p.wait()) << p.errors();

  const std::string info = run("sox --i " + wav);
  EXPECT_NE(std::string::npos, info.find("Channels       : 4")) << info;
  EXPECT_NE(std::string::npos, info.find("Sample Rate    : 15625")) << info;
  EXPECT_NE(std::string::npos, info.find("Precision      : 16-bit")) << info;
  EXPECT_NE(std::string::npos, info.find("Signed Integer PCM")) << info;
  // Acquisition starts when main reaches the microphones, after the
  // services before them (about 2.1 s after power-on): whole buffers of 160
  // frames from there to the end.
  const std::string bytes = harness::read_file(wav);
  const std::size_t frames = (bytes.size() - 44) / 8;
  EXPECT_EQ(0u, frames % 160);
  EXPECT_GT(static_cast<double>(frames) / 15625, 1.5);
  EXPECT_LT(static_cast<double>(frames) / 15625, 3.0);
  const auto samples = field(run("sox --i -s " + wav), "");
  ASSERT_TRUE(samples);
  EXPECT_EQ(static_cast<double>(frames), *samples);

  // The front microphone (channel 4) after the first second.
  const std::string stat = run("sox " + wav + " -n trim 1 remix 4 stat");
  const auto sox_rms = field(stat, "RMS     amplitude");
  const auto freq = field(stat, "Rough   frequency");
  ASSERT_TRUE(sox_rms && freq) << stat;
  const double own = rms(channel(bytes, 3, 1.0));
  EXPECT_NEAR(own, *sox_rms, 0.002 * own) << stat;
  EXPECT_NEAR(kFrontRms, *sox_rms, 0.03 * kFrontRms) << stat;
  EXPECT_NEAR(1000, *freq, 30) << stat;

  // The same run again: the same recording, byte for byte.
  const std::string again = harness::temp_path("mics2.wav");
  SimProcess q = record({"--world", arena}, again);
  ASSERT_EQ(0, q.wait()) << q.errors();
  EXPECT_TRUE(bytes == harness::read_file(again));
}

TEST(SoxPeer, ASoundFileFromTheCommandLineIsHeardWhereItIsPlaced) {
  // One second of a full-scale 1 kHz sine, looped by the world.
  const std::string tone = harness::temp_path("sine.wav");
  run("sox -n -r 48000 -b 16 -c 1 " + tone + " synth 1 sine 1000 gain -0.1");
  const std::string wav = harness::temp_path("heard.wav");
  // The built-in arena starts the robot at (200, 400) facing +x: 300 mm ahead.
  SimProcess p = record({"--sound", tone + "@500,400"}, wav);
  ASSERT_EQ(0, p.wait()) << p.errors();
  const double front = rms(channel(harness::read_file(wav), 3, 1.0));
  const double back = rms(channel(harness::read_file(wav), 2, 1.0));
  const double gain = std::pow(10.0, -0.1 / 20);
  EXPECT_NEAR(kFrontRms * gain, front, 0.03 * kFrontRms);
  EXPECT_NEAR(331.0 / 269.0, front / back, 0.02);
  // Without a position: the same place, 300 mm in front of the start.
  const std::string wav2 = harness::temp_path("heard2.wav");
  SimProcess q = record({"--sound", tone}, wav2);
  ASSERT_EQ(0, q.wait()) << q.errors();
  EXPECT_NEAR(front, rms(channel(harness::read_file(wav2), 3, 1.0)), 0.01 * front);
}

TEST(SoxPeer, BadSoundAndRecordingFilesAreRefused) {
  const std::string not_wav = harness::temp_path("not.wav");
  harness::write_file(not_wav, "hello");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--sound", not_wav}, 2, "--sound " + not_wav + ": not a WAV file"},
      {{"--sound", harness::temp_path("missing.wav")}, 2, "missing.wav: cannot open sound file"},
      {{"--sound", not_wav + "@1,x"}, 2, "the position is X,Y in millimetres"},
      {{"--mic-out", "/nonexistent/dir/out.wav"}, 1, "--mic-out /nonexistent/dir/out.wav: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--fast", "--for", "10ms", "--usb", "none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess p(args);
    EXPECT_EQ(c.status, p.wait()) << c.args[1];
    EXPECT_NE(std::string::npos, p.errors().find(c.message)) << p.errors();
  }
}

}  // namespace
