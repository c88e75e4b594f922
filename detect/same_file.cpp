/*
 * Finds an output that would overwrite a file the run also reads or writes. identityOf turns a
 * path into a comparable identity, and sameFileProblem checks each output against the inputs and
 * the outputs before it. A path without an identity is passed over.
 */
#include "detect/same_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace quillo::detect {
namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // within the folder (device, inode) when the file does not exist

  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // The empty name keeps an existing file apart from one yet to be made, whose name is never
    // empty.
    return Identity{st.st_dev, st.st_ino, {}};
  }
  if (errno != ENOENT) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  // "out.mkv" gives the folder "." and "/out.mkv" gives "/", where the substr would be empty and
  // name no folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || ::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, name};
}

}  // namespace

std::string sameFileProblem(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
  std::vector<std::pair<const NamedFile*, Identity>> seen;
  for (const NamedFile& input : inputs)
    if (std::optional<Identity> id = identityOf(input.path)) seen.emplace_back(&input, *id);
  for (const NamedFile& output : outputs) {
    const std::optional<Identity> id = identityOf(output.path);
    if (!id) continue;
    for (const auto& [other, otherId] : seen)
      if (otherId == *id)
        return output.role + " " + output.path + " is the same file as " + other->role + " " + other->path +
               ": writing it would destroy it";
    // Added only after its own check, so it cannot match itself but a later output can match it.
    seen.emplace_back(&output, *id);
  }
  return {};
}

}  // namespace quillo::detect
