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
  friend void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.what; }
};

class DeviceList : public ::testing::TestWithParam<EnvironmentCase> {
 protected:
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
    std::filesystem::create_symlink(folder.file("video1"), folder.file("by-id-cam"));
  }
  std::vector<std::string> kept() const {
    std::vector<std::string> names;
    for (const auto& c : cameras)
      names.push_back(std::filesystem::path(c->location()).filename().string());
    return names;
  }

  testing::TempFolder folder;
  std::vector<std::unique_ptr<CameraSource>> cameras;
};

TEST_F(KeepOnlyDevices, KeepsTheNamedDevicesInListingOrderAlsoThroughLinks) {
  keepOnlyDevices(cameras, {folder.file("video2"), folder.file("by-id-cam")});
  EXPECT_EQ(kept(), (std::vector<std::string>{"video1", "video2"}));
}

TEST_F(KeepOnlyDevices, NothingNamedOrOnlyMissingDevicesKeepsNone) {
  std::vector<std::unique_ptr<CameraSource>> more;
  more.push_back(std::make_unique<FileSource>(folder.file("video0")));
  keepOnlyDevices(more, {});
  EXPECT_TRUE(more.empty());
  keepOnlyDevices(cameras, {folder.file("video9"), "/no/such/device"});
  EXPECT_TRUE(cameras.empty());
}

}  // namespace
}  // namespace quillo::camera
