// Template files that once crashed the loader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "recognition/shape_detector.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

struct BadFile {
  const char* name;
  std::string bytes;
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

class TemplateFileRegression : public ::testing::TestWithParam<BadFile> {
 protected:
  void TearDown() override { fs::remove(path_); }
  fs::path path_ = fs::temp_directory_path() /
                   ("quillo-regression-" + std::to_string(getpid()) + ".png");
};

TEST_P(TemplateFileRegression, IsRefusedWithAMessage) {
  std::ofstream(path_, std::ios::binary) << GetParam().bytes;
  Template loaded;
  const TemplateStatus status = loadTemplateFile(path_.string(), loaded);
  EXPECT_FALSE(status.ok);
  EXPECT_NE(status.message.find(path_.string()), std::string::npos) << status.message;
  EXPECT_FALSE(loaded.valid());
}

// A DICOM preamble cut short: OpenCV's DICOM decoder claimed the file and
// aborted the process on an assertion inside the library.
const BadFile kBadFiles[] = {
    {"TruncatedDicom", std::string(128, '\0') + "DICM" + std::string("\x93?\0", 3)},
};

INSTANTIATE_TEST_SUITE_P(Fuzzed, TemplateFileRegression, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillo
