#include "detect/frame_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillo::detect {
namespace {

using json = nlohmann::json;

TEST(FrameLineTest, ACamerasLineCarriesTheDriversCountTimeAndDrops) {
  FrameHeader header{12, 0.48, 640, 480, 3};
  header.sequence = 17;
  header.monotonic = 81234.567891;
  header.driverDropped = 2;
  const json line = json::parse(frameLine(header, {}, {}));
  EXPECT_EQ(line["frame"], 12);
  EXPECT_EQ(line["dropped"], 3);
  EXPECT_EQ(line["sequence"], 17);
  EXPECT_EQ(line["driver_dropped"], 2);
  EXPECT_DOUBLE_EQ(line["monotonic"].get<double>(), 81234.567891);
}

TEST(FrameLineTest, AFilesLineHasNoDriverFields) {
  const json line = json::parse(frameLine({3, 0.12, 64, 48, 0}, {}, {}));
  for (const char* field : {"sequence", "driver_dropped", "monotonic"}) EXPECT_FALSE(line.contains(field)) << field;
}

}  // namespace
}  // namespace quillo::detect
