// --camera and --save-images as a user meets them: a run at selector 15
// leaves PNG files of the arena that a PNG reader (Python's png module)
// reads back, with the red crate at the left edge of the default view.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/sim_process.h"
#include "peers/python3.h"

namespace {

std::string run_dir(const std::string& name) {
  const std::string dir = harness::temp_path(name);
  std::filesystem::remove_all(dir);
  return dir;
}

// Width, height, and the mean colour of two regions of the first image.
const char* kReader =
    "import png, sys, glob\n"
    "files = sorted(glob.glob(open(sys.argv[1]).read().strip() + '/image-*.png'))\n"
    "w, h, rows, info = png.Reader(filename=files[-1]).asRGB8()\n"
    "rows = [list(r) for r in rows]\n"
    "def mean(x0, x1, y0, y1):\n"
    "    px = [rows[y][3*x:3*x+3] for y in range(y0, y1) for x in range(x0, x1)]\n"
    "    return [sum(p[c] for p in px) // len(px) for c in range(3)]\n"
    "print(len(files), w, h, *mean(0, 6, 52, 68), *mean(60, 100, 56, 62))\n";

TEST(SaveImages, ASelector15RunLeavesPngFilesOfTheArena) {
  const std::string dir = run_dir("images");
  harness::SimProcess sim({"--selector", "15", "--camera", "po8030", "--save-images", dir, "--fast", "--for", "8s",
                           "--usb", "none"});
  ASSERT_EQ(0, sim.wait()) << sim.errors();
  const auto r = peers::python3(kReader, dir);
  ASSERT_EQ(0, r.status) << r.out;
  int n = 0, w = 0, h = 0, lr = 0, lg = 0, lb = 0, mr = 0, mg = 0, mb = 0;
  ASSERT_EQ(9, std::sscanf(r.out.c_str(), "%d %d %d %d %d %d %d %d %d", &n, &w, &h, &lr, &lg, &lb, &mr, &mg, &mb))
      << r.out;
  EXPECT_GT(n, 10);
  EXPECT_EQ(160, w);
  EXPECT_EQ(120, h);
  // The red crate at the left edge; the far wall, light and neutral, ahead.
  EXPECT_GT(lr, lg + 60) << r.out;
  EXPECT_GT(lr, lb + 60) << r.out;
  EXPECT_GT(mr, 150) << r.out;
  EXPECT_NEAR(mr, mb, 30) << r.out;
}

TEST(SaveImages, EachSensorGivesImagesAndNoCameraGivesNone) {
  for (const char* camera : {"po6030", "ov7670", "none"}) {
    const std::string dir = run_dir(std::string("images-") + camera);
    harness::SimProcess sim({"--selector", "15", "--camera", camera, "--save-images", dir, "--fast", "--for", "8s",
                             "--usb", "none"});
    ASSERT_EQ(0, sim.wait()) << camera << ": " << sim.errors();
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.path().extension() == ".png";
    if (std::string(camera) == "none") EXPECT_EQ(0u, files);
    else EXPECT_GT(files, 5u) << camera;
  }
}

TEST(SaveImages, BadValuesAreRefused) {
  harness::SimProcess bad({"--camera", "ov9999"});
  EXPECT_EQ(2, bad.wait());
  EXPECT_NE(std::string::npos, bad.errors().find("--camera ov9999: use po8030, po6030, ov7670 or none"));
  harness::SimProcess file({"--save-images", "/dev/null/x", "--fast", "--for", "1s", "--usb", "none"});
  EXPECT_EQ(1, file.wait());
  EXPECT_NE(std::string::npos, file.errors().find("--save-images /dev/null/x")) << file.errors();
}

}  // namespace
