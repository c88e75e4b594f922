#pragma once

#include <string>
#include <vector>

namespace quillo::detect {

// A file the run reads or writes, and what the user calls it.
struct NamedFile {
  std::string role;  // "the source", "--template", "--output", …
  std::string path;
};

// The first output that is the same file as an input or as another
// output, compared by device and inode (a link or another spelling of the
// name is the same file), or by folder and name when it does not exist
// yet; a message for the user, empty when none is. Only regular files and
// files yet to be made count: writing to a device or a FIFO destroys no
// file.
std::string sameFileProblem(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

}  // namespace quillo::detect
