// The robot's path in the arena, recorded during a run and drawn at its end
// as an SVG or PNG picture seen from above: the floor and its painted zones,
// the walls and obstacles, the path from the start (a ring) to where the
// robot stands (its body and heading).
#pragma once

#include <string>
#include <vector>

#include "world/arena.h"

namespace plot {

class PathRecorder {
 public:
  // Keeps the pose when it moved enough since the last one kept.
  void sample(const world::Pose& p);
  const std::vector<world::Pose>& poses() const { return poses_; }

 private:
  std::vector<world::Pose> poses_;
};

// Writes the picture to `path` (.svg or .png by its name); false and a reason
// on failure.
bool draw_path(const world::Arena& arena, const std::vector<world::Pose>& path, const std::string& file,
               std::string* error);

}  // namespace plot
