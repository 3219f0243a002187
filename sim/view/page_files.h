// The live view's page, built into the program from sim/view/page.
#pragma once

#include <string_view>

namespace view {

struct PageFile {
  std::string_view path;  // "/", "/view.js", ...
  std::string_view mime;
  std::string_view content;
};

const PageFile* find_page_file(std::string_view path);

}  // namespace view
