/*
 * Writes each case's picture to a temporary folder, runs checkTemplate on the file and compares
 * the report with the picture. An empty warning text selects the strict checks on marked sizes and
 * grey values, while other texts are searched for among the warnings. A separate test covers a
 * path that does not exist.
 */
#include "recognition/template_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/temp_folder.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

cv::Mat projectTemplate() { return cv::imread(QUILLO_TEMPLATE_SOURCE, cv::IMREAD_GRAYSCALE); }

struct TemplateCase {
  const char* name;
  const char* file;
  // Called in the test body, so registering the cases reads no image.
  std::function<cv::Mat()> picture;
  const char* warning;  // part of the one warning expected; "" for none
};

// googletest finds this by argument-dependent lookup and names the case in its output with it.
void PrintTo(const TemplateCase& c, std::ostream* out) { *out << c.name; }

class TemplateReportTest : public ::testing::TestWithParam<TemplateCase> {
 protected:
  testing::TempFolder folder;
};

TEST_P(TemplateReportTest, SaysWhatItHoldsAndAtWhichSizesItIsMarked) {
  const std::string path = folder.file(GetParam().file);
  const cv::Mat picture = GetParam().picture();
  ASSERT_TRUE(cv::imwrite(path, picture));
  const TemplateReport r = checkTemplate(path);
  ASSERT_TRUE(r.loaded) << r.message;
  EXPECT_EQ(r.size, picture.size());
  EXPECT_DOUBLE_EQ(r.aspect, double(picture.cols) / picture.rows);
  EXPECT_GT(r.signature, 0);
  const std::string warning = GetParam().warning;
  if (warning.empty()) {
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    // A clean template is marked at its own size and not at twice it.
    ASSERT_FALSE(r.accepted.empty());
    // The ranges together must reach from at most the picture's width to at least it, but stay
    // short of twice it: for a picture 100 wide, 80 to 150 passes and an end at 200 fails.
    EXPECT_LE(r.accepted.front().first.width, picture.cols);
    EXPECT_GE(r.accepted.back().second.width, picture.cols);
    EXPECT_LT(r.accepted.back().second.width, 2 * picture.cols);
    std::vector<int> values;
    for (const auto& [value, count] : r.values) values.push_back(value);
    // The comparison is ordered and exact, so one stray grey level fails it.
    EXPECT_EQ(values, (std::vector<int>{0, 255}));
  } else {
    bool found = false;
    // One match is enough; further warnings do not fail the case.
    for (const std::string& w : r.warnings) found = found || w.find(warning) != std::string::npos;
    EXPECT_TRUE(found) << "no warning about \"" << warning << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateReportTest,
    ::testing::Values(
        TemplateCase{"WhiteOnBlack", "clean.png", projectTemplate, ""},
        TemplateCase{"Grey220", "grey.png",
                     [] {
                       cv::Mat grey = projectTemplate();
                       grey.setTo(220, grey == 255);
                       return grey;
                     },
                     "grey values other than 0 and 255"},
        TemplateCase{"Jpeg", "lossy.jpg", projectTemplate, "it is a JPEG"},
        TemplateCase{"SilhouetteOnlyInAlpha", "alpha.png",
                     [] {
                       const cv::Mat silhouette = projectTemplate();
                       cv::Mat white(silhouette.size(), CV_8UC3, cv::Scalar::all(255)), out;
                       // Three white channels plus the silhouette make four, so the colours carry
                       // no shape.
                       cv::merge(std::vector<cv::Mat>{white, silhouette}, out);
                       return out;
                     },
                     "alpha channel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateReport, SaysWhyAFileCannotBeUsed) {
  const TemplateReport r = checkTemplate("/nonexistent/sagomaBase.png");
  EXPECT_FALSE(r.loaded);
  EXPECT_NE(r.message.find("/nonexistent/sagomaBase.png\" does not exist"), std::string::npos)
      << r.message;
}

}  // namespace
}  // namespace quillo
