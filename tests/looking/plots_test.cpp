// Pictures of a run: --plot-path draws the arena and the robot's path as
// SVG (well-formed, the path ending where the trace last put the robot)
// and as PNG (read back with libpng: the robot, the start and the
// obstacles where the arena has them); tools/plot_trace.py plots the
// trace's quantities with matplotlib.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness/sim_process.h"

namespace {

using harness::SimProcess;

struct Pose {
  double x, y;
};

// Drives forward, stops; returns the last pose of the trace.
Pose drive(const std::string& picture) {
  const std::string trace = harness::temp_path("path.trace");
  SimProcess p({"--usb", "none", "--fast", "--for", "8s", "--trace", trace, "--trace-kinds", "pose", "--plot-path",
                picture, "--remote", "3s:0:2:1s", "--remote", "5s:0:5:200ms"});
  EXPECT_EQ(0, p.wait()) << p.errors();
  Pose last{0, 0};
  std::istringstream in(harness::read_file(trace));
  for (std::string l; std::getline(in, l);)
    if (std::sscanf(l.c_str(), "%*u pose x=%lf y=%lf", &last.x, &last.y) != 2) ADD_FAILURE() << l;
  return last;
}

// The default arena is 1000 x 800 mm with a margin of 20 mm, drawn 800
// pixels wide; y grows upwards in the arena and downwards in the picture.
constexpr double kScale = 800.0 / 1040;
double px(double x) { return (x + 20) * kScale; }
double py(double y) { return (820 - y) * kScale; }

TEST(PathPlot, SvgEndsThePathWhereTheTraceLastPutTheRobot) {
  const std::string svg = harness::temp_path("path.svg");
  const Pose end = drive(svg);
  EXPECT_GT(end.x, 250) << "the robot drove";
  const std::string text = harness::read_file(svg);
  const std::string check = harness::temp_path("check.py");
  harness::write_file(check, "import sys, xml.dom.minidom\nxml.dom.minidom.parse(sys.argv[1])\n");
  EXPECT_EQ(0, std::system(("/usr/bin/python3 " + check + " " + svg).c_str())) << "well-formed XML";
  // The path is the blue polyline; its last point is the final pose.
  const std::size_t at = text.find("<polyline");
  ASSERT_NE(std::string::npos, at) << text;
  const std::string line = text.substr(at, text.find("/>", at) - at);
  EXPECT_NE(std::string::npos, line.find("stroke=\"#145ac8\"")) << line;
  const std::string points = line.substr(line.find("points=\"") + 8);
  std::istringstream in(points.substr(0, points.find('"')));
  double x = 0, y = 0;
  int n = 0;
  for (std::string pt; in >> pt; ++n) std::sscanf(pt.c_str(), "%lf,%lf", &x, &y);
  EXPECT_GT(n, 20);
  EXPECT_NEAR(px(end.x), x, 1.0);
  EXPECT_NEAR(py(end.y), y, 1.0);
  // Two boxes and a cylinder, each filled and outlined.
  std::size_t polygons = 0;
  for (std::size_t i = text.find("<polygon"); i != std::string::npos; i = text.find("<polygon", i + 1)) ++polygons;
  EXPECT_GE(polygons, 10u);
}

struct Image {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(double x, double y) const {
    const std::size_t i = (static_cast<std::size_t>(std::lround(y)) * w + static_cast<std::size_t>(std::lround(x))) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Image read_png(const std::string& path) {
  Image img;
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path.c_str())) return img;
  p.format = PNG_FORMAT_RGB;
  img.rgb.resize(PNG_IMAGE_SIZE(p));
  if (!png_image_finish_read(&p, nullptr, img.rgb.data(), 0, nullptr)) return img;
  img.w = static_cast<int>(p.width), img.h = static_cast<int>(p.height);
  return img;
}

TEST(PathPlot, PngShowsTheRobotTheStartAndTheObstacles) {
  const std::string png = harness::temp_path("path.png");
  const Pose end = drive(png);
  const Image img = read_png(png);
  ASSERT_EQ(800, img.w);
  ASSERT_EQ(646, img.h);
  using C = std::array<int, 3>;
  // The robot's body where it ended (off its heading line).
  EXPECT_EQ((C{250, 250, 250}), img.at(px(end.x - 15), py(end.y - 15)));
  // The start ring's bottom, below the path along +x from (200, 400).
  const C ring = img.at(px(200), py(365));
  EXPECT_TRUE(ring[1] > ring[0] + 40 && ring[1] > ring[2] + 40) << ring[0] << " " << ring[1] << " " << ring[2];
  // The red crate's centre and the blue post's.
  EXPECT_EQ((C{0xc0, 0x40, 0x40}), img.at(px(620), py(600)));
  EXPECT_EQ((C{0x40, 0x40, 0xc0}), img.at(px(300), py(650)));
  // The floor, away from everything.
  EXPECT_EQ((C{204, 204, 204}), img.at(px(850), py(420)));
}

std::string run_tool(const std::string& args, int* status) {
  const std::string out = harness::temp_path("tool.out");
  const std::string cmd = std::string(TARLO2_SOURCE_DIR) + "/tools/plot_trace.py " + args + " > " + out + " 2>&1";
  const int rc = std::system(cmd.c_str());
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return harness::read_file(out);
}

TEST(PlotTrace, PlotsTheTracesQuantitiesOverTime) {
  const std::string trace = harness::temp_path("run.trace");
  {
    SimProcess p({"--usb", "none", "--fast", "--for", "6s", "--trace", trace, "--remote", "3s:0:2:1s"});
    ASSERT_EQ(0, p.wait()) << p.errors();
  }
  // A line cut short and a stray one do not stop the tool.
  harness::write_file(trace, harness::read_file(trace) + "garbage\n4000001 pose x=\n4000002 i2c addr=0x29 w=[14] r=[0");
  int status = 0;
  const std::string list = run_tool(trace + " --list", &status);
  EXPECT_EQ(0, status) << list;
  for (const char* q : {"speed ", "yaw_rate ", "tof ", "gyro_z ", "accel_x ", "pin:LED1 ", "pin:MOT_L_PH0 "})
    EXPECT_NE(std::string::npos, list.find(q)) << q << "\n" << list;
  const std::string picture = harness::temp_path("speed.png");
  const std::string made = run_tool(trace + " -o " + picture + " speed tof pin:MOT_L_PH0", &status);
  ASSERT_EQ(0, status) << made;
  const Image img = read_png(picture);
  EXPECT_EQ(900, img.w);
  EXPECT_EQ(720, img.h);  // three panels
  const std::string refused = run_tool(trace + " -o " + picture + " speed nothing", &status);
  EXPECT_EQ(2, status);
  EXPECT_NE(std::string::npos, refused.find("not in " + trace + ": nothing (see --list)")) << refused;
}

}  // namespace
