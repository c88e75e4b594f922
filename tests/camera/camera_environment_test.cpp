/*
 * Exercises three steps that decide which cameras a run offers: reading device paths from
 * QUILLO_CAMERA_DEVICES, cutting a camera list down to named devices, and telling the demo clip
 * from other files. The first works on the process environment, the other two on files in a
 * temporary folder, because links and relative paths must be resolved there. keepOnlyDevices
 * changes the list it is given, so its tests look at that list afterwards.
 */
#include "platform/camera/core/camera_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/camera/core/file_source.h"
#include "test_media.h"

namespace quillo::camera {
namespace {

struct EnvironmentCase {
  const char* what;
  const char* value;  // nullptr: not set
  std::optional<std::vector<std::string>> paths;
  // GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
  friend void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.what; }
};

class DeviceList : public ::testing::TestWithParam<EnvironmentCase> {
 protected:
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  void TearDown() override { ::unsetenv("QUILLO_CAMERA_DEVICES"); }
};

// Not set lists every device; set and empty lists none.
TEST_P(DeviceList, ComesFromTheEnvironment) {
  if (GetParam().value != nullptr)
    ::setenv("QUILLO_CAMERA_DEVICES", GetParam().value, 1);
  else
    ::unsetenv("QUILLO_CAMERA_DEVICES");
  EXPECT_EQ(cameraDevicesFromEnvironment(), GetParam().paths);
}

// In Several, splitting at the colons gives two paths and two empty pieces, one from the double
// colon and one after the last; the empty pieces are dropped.
INSTANTIATE_TEST_SUITE_P(
    Values, DeviceList,
    ::testing::Values(
        EnvironmentCase{"NotSet", nullptr, std::nullopt},
        EnvironmentCase{"Empty", "", std::vector<std::string>{}},
        EnvironmentCase{"OnlySeparators", "::", std::vector<std::string>{}},
        EnvironmentCase{"Several", "/dev/video2::/dev/v4l/by-id/cam:",
                        std::vector<std::string>{"/dev/video2", "/dev/v4l/by-id/cam"}}),
    [](const auto& info) { return std::string(info.param.what); });

// Stand-ins for device nodes: files, and a link to one as udev makes them.
class KeepOnlyDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"video0", "video1", "video2"}) {
      std::ofstream(folder.file(name)) << name;
      cameras.push_back(std::make_unique<FileSource>(folder.file(name)));
    }
    // by-id-cam points to video1, so naming the link has to keep the camera whose location is
    // video1.
    std::filesystem::create_symlink(folder.file("video1"), folder.file("by-id-cam"));
  }
  // Cuts each location to its file name, so that expectations do not depend on the temporary
  // folder's path.
  std::vector<std::string> kept() const {
    std::vector<std::string> names;
    for (const auto& c : cameras)
      names.push_back(std::filesystem::path(c->location()).filename().string());
    return names;
  }

  // Declared before cameras, so it is destroyed after the sources that refer to its files.
  testing::TempFolder folder;
  std::vector<std::unique_ptr<CameraSource>> cameras;
};

TEST_F(KeepOnlyDevices, KeepsTheNamedDevicesInListingOrderAlsoThroughLinks) {
  // The names come as video2, then video1 through its link, but the result follows the order of
  // cameras. video0 is not named and goes.
  keepOnlyDevices(cameras, {folder.file("video2"), folder.file("by-id-cam")});
  EXPECT_EQ(kept(), (std::vector<std::string>{"video1", "video2"}));
}

TEST_F(KeepOnlyDevices, NothingNamedOrOnlyMissingDevicesKeepsNone) {
  std::vector<std::unique_ptr<CameraSource>> more;
  more.push_back(std::make_unique<FileSource>(folder.file("video0")));
  keepOnlyDevices(more, {});
  EXPECT_TRUE(more.empty());
  // Paths that do not exist must match no camera, and must not be mistaken for having no
  // restriction.
  keepOnlyDevices(cameras, {folder.file("video9"), "/no/such/device"});
  EXPECT_TRUE(cameras.empty());
}

// The demo clip is known by where the build and the install put it beside
// the program, never by its name alone.
TEST(DemoClip, IsTheFileInTheProgramsShareFolder) {
  testing::TempFolder root;
  namespace fs = std::filesystem;
  // Two layouts count: a program in build/bin finds share one level up, one in prefix/lib/quillo
  // two levels up.
  for (const char* folder : {"build/bin", "build/share/quillo", "prefix/lib/quillo",
                             "prefix/share/quillo", "elsewhere"})
    fs::create_directories(root.file(folder));
  for (const char* clip : {"build/share/quillo/quillo-demo.mkv",
                           "prefix/share/quillo/quillo-demo.mkv", "elsewhere/quillo-demo.mkv"})
    std::ofstream(root.file(clip)) << "clip";
  fs::create_symlink(root.file("prefix/share/quillo/quillo-demo.mkv"), root.file("link.mkv"));
  // The rows with ../.. and link.mkv spell the installed clip differently and still match, so
  // paths are compared once resolved. A clip of the same name elsewhere, or in the other layout,
  // does not match.
  const struct {
    const char* program;
    const char* clip;
    bool demo;
  } cases[] = {
      {"build/bin", "build/share/quillo/quillo-demo.mkv", true},
      {"prefix/lib/quillo", "prefix/share/quillo/quillo-demo.mkv", true},
      {"prefix/lib/quillo", "prefix/lib/quillo/../../share/quillo/quillo-demo.mkv", true},
      {"prefix/lib/quillo", "link.mkv", true},
      {"prefix/lib/quillo", "elsewhere/quillo-demo.mkv", false},
      {"build/bin", "prefix/share/quillo/quillo-demo.mkv", false},
      {"elsewhere", "build/share/quillo/missing.mkv", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isDemoClip(root.file(c.clip), root.file(c.program)), c.demo)
        << c.clip << " for a program in " << c.program;
  // With no program folder there is nothing to look beside, so even the build's own clip is
  // refused.
  EXPECT_FALSE(isDemoClip(root.file("build/share/quillo/quillo-demo.mkv"), {}));
}

}  // namespace
}  // namespace quillo::camera
