/*
 * Checks how a capture format is picked from what a camera offers: chooseFrameSize takes the size,
 * chooseFrameInterval the time between frames, nearestRate an index into plain rates. Each row of
 * the size and interval tables becomes a test of its own. The functions get what they work on as
 * arguments, so no row depends on another.
 */
#include "platform/camera/core/format_choice.h"

#include <gtest/gtest.h>

namespace quillo::camera {
namespace {

// The name becomes the suffix of the test's name, so it must be unique in its table and hold only
// letters and digits.
struct SizeCase {
  const char* name;
  std::vector<SizeOffer> offers;
  FrameSize requested;
  FrameSize expected;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

const std::vector<SizeOffer> webcam{
    SizeOffer::discrete(1280, 720), SizeOffer::discrete(640, 480),
    SizeOffer::discrete(320, 240), SizeOffer::discrete(160, 120)};

class FrameSizeChoiceTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameSizeChoiceTest, PicksExactElseNearest) {
  EXPECT_EQ(chooseFrameSize(GetParam().offers, GetParam().requested),
            GetParam().expected);
}

// A range reads minimum, maximum and step for the width, then the same for the height. For 650x483
// the steps give 48 + 38 * 16 = 656 and 32 + 56 * 8 = 480, each the nearest on its grid. In the
// first ties 600 and 680 are both 40 from 640, and the larger wins in either list order. With no
// offers the answer is 0x0, not the requested size.
INSTANTIATE_TEST_SUITE_P(
    Offers, FrameSizeChoiceTest,
    ::testing::Values(
        SizeCase{"exact", webcam, {640, 480}, {640, 480}},
        SizeCase{"nearestBelow", webcam, {352, 288}, {320, 240}},
        SizeCase{"nearestAbove", webcam, {1920, 1080}, {1280, 720}},
        SizeCase{"hdOnly",
                 {SizeOffer::discrete(1920, 1080), SizeOffer::discrete(1280, 720)},
                 {640, 480}, {1280, 720}},
        SizeCase{"tieTakesLarger",
                 {SizeOffer::discrete(600, 480), SizeOffer::discrete(680, 480)},
                 {640, 480}, {680, 480}},
        SizeCase{"tieTakesLargerListedFirst",
                 {SizeOffer::discrete(680, 480), SizeOffer::discrete(600, 480)},
                 {640, 480}, {680, 480}},
        SizeCase{"tieOfEqualAreasTakesWider",
                 {SizeOffer::discrete(360, 640), SizeOffer::discrete(640, 360)},
                 {500, 500}, {640, 360}},
        SizeCase{"stepwiseInside", {{48, 1920, 16, 32, 1080, 8}}, {640, 480}, {640, 480}},
        SizeCase{"stepwiseSnaps", {{48, 1920, 16, 32, 1080, 8}}, {650, 483}, {656, 480}},
        SizeCase{"stepwiseClamps", {{160, 800, 16, 120, 600, 8}}, {1024, 768}, {800, 600}},
        SizeCase{"nothingOffered", {}, {640, 480}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  const char* name;
  std::vector<IntervalOffer> offers;
  double fps;
  Fraction expected;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class FrameIntervalChoiceTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameIntervalChoiceTest, PicksNearestRate) {
  EXPECT_EQ(chooseFrameInterval(GetParam().offers, GetParam().fps),
            GetParam().expected);
}

// 30000/1001 is about 29.97, which is 4.97 from 25 and so a far better choice than 5. The shortest
// interval of a range is its highest rate, so 25 is held to 1/15 there. On a tie the first listed
// wins, unlike with sizes, and a rate of 0 is treated as 25.
INSTANTIATE_TEST_SUITE_P(
    Offers, FrameIntervalChoiceTest,
    ::testing::Values(
        RateCase{"exact",
                 {IntervalOffer::discrete({1, 30}), IntervalOffer::discrete({1, 25}),
                  IntervalOffer::discrete({1, 15})},
                 25, {1, 25}},
        RateCase{"nearest",
                 {IntervalOffer::discrete({1, 30}), IntervalOffer::discrete({1, 15})},
                 25, {1, 30}},
        RateCase{"ntsc",
                 {IntervalOffer::discrete({1001, 30000}), IntervalOffer::discrete({1, 5})},
                 25, {1001, 30000}},
        RateCase{"stepwise", {{{1, 60}, {1, 1}, {1, 1000000}}}, 25, {1, 25}},
        RateCase{"stepwiseClamps", {{{1, 15}, {1, 5}, {1, 1000000}}}, 25, {1, 15}},
        RateCase{"tieTakesFirstListed",
                 {IntervalOffer::discrete({1, 30}), IntervalOffer::discrete({1, 20})},
                 25, {1, 30}},
        RateCase{"noRateAsksTheDefault",
                 {IntervalOffer::discrete({1, 30}), IntervalOffer::discrete({1, 25})},
                 0, {1, 25}},
        RateCase{"nothingOffered", {}, 25, {1, 25}}),
    [](const auto& info) { return std::string(info.param.name); });

// No distance is too far: 5 is taken for 1000. The empty list gives -1, so a caller must check
// before using the result as an index.
TEST(NearestRate, IsTheIndexOfTheNearestTheFirstOfEquals) {
  const struct {
    std::vector<double> rates;
    double fps;
    int expected;
  } cases[] = {{{15, 30}, 25, 1},
               {{30, 20}, 25, 0},
               {{20, 30}, 25, 0},
               {{60, 29.97, 30}, 30, 2},
               {{5}, 1000, 0},
               {{}, 25, -1}};
  for (const auto& c : cases) EXPECT_EQ(nearestRate(c.rates, c.fps), c.expected) << c.fps;
}

}  // namespace
}  // namespace quillo::camera
