#pragma once

#include <string_view>

namespace quillo::detect {

// The page's own files, built into the program.
struct PageFile {
  std::string_view path;  // "/", "/page.js", ...
  std::string_view type;  // its Content-Type
  std::string_view body;
};

const PageFile* findPageFile(std::string_view path);

}  // namespace quillo::detect
