// quillo-detect's stages in one process: the queues between them, and a
// whole run over a file with its threads (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "detect/bounded_queue.h"
#include "detect/detect_session.h"
#include "tests/support/temp_folder.h"
#include "tools/make_demo_clip/demo_scene.h"

namespace quillo::detect {
namespace {

TEST(BoundedQueueTest, OfferDropsWhenFullCloseDrainsAbortDrops) {
  BoundedQueue<int> queue(2);
  EXPECT_TRUE(queue.offer(1));
  EXPECT_TRUE(queue.offer(2));
  EXPECT_FALSE(queue.offer(3)) << "a full queue took a frame";
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_TRUE(queue.offer(4));
  queue.close();
  EXPECT_FALSE(queue.push(5)) << "a closed queue took a frame";
  EXPECT_EQ(queue.pop(), 2);
  EXPECT_EQ(queue.pop(), 4);
  EXPECT_EQ(queue.pop(), std::nullopt);

  BoundedQueue<int> aborted(2);
  aborted.push(1);
  aborted.abort();
  EXPECT_EQ(aborted.pop(), std::nullopt);
}

TEST(BoundedQueueTest, EveryItemComesOnceInOrderAcrossThreads) {
  constexpr int kItems = 20000;
  BoundedQueue<int> queue(2);
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) ASSERT_TRUE(queue.push(i));
    queue.close();
  });
  int expected = 0;
  while (std::optional<int> item = queue.pop()) {
    ASSERT_EQ(*item, expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kItems);
}

TEST(BoundedQueueTest, AbortWakesAProducerWaitingForRoom) {
  BoundedQueue<int> queue(1);
  queue.push(0);
  std::thread producer([&] { EXPECT_FALSE(queue.push(1)); });
  queue.abort();
  producer.join();
}

TEST(DetectRunTest, AFileGivesEveryFrameOnceInOrderWithItsMarkedPicture) {
  const quillo::testing::TempFolder dir;
  // A clip of its own: the build's demo clip is not made in every build.
  constexpr int kFrames = 40;
  const std::string clip = dir.file("clip.mkv");
  {
    const demo::DemoScene scene(cv::imread(QUILLO_TEMPLATE, cv::IMREAD_GRAYSCALE));
    cv::VideoWriter writer(clip, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'),
                           demo::DemoScene::kFps, {demo::DemoScene::kWidth, demo::DemoScene::kHeight});
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < kFrames; ++i) writer.write(scene.frame(i));
  }
  DetectOptions options;
  options.source = clip;
  options.templatePath = QUILLO_TEMPLATE;
  options.output = dir.file("lines.jsonl");
  options.marked = dir.file("marked.mkv");
  options.explain = Explain::Json;
  options.quiet = true;
  ASSERT_EQ(runDetect(options), 0);

  std::ifstream in(options.output);
  int frames = 0;
  for (std::string line; std::getline(in, line); ++frames) {
    const nlohmann::json frame = nlohmann::json::parse(line);
    ASSERT_EQ(frame["frame"], frames);
    EXPECT_EQ(frame["dropped"], 0);
  }
  EXPECT_EQ(frames, kFrames);
  cv::VideoCapture marked(options.marked, cv::CAP_FFMPEG);
  ASSERT_TRUE(marked.isOpened());
  int pictures = 0;
  for (cv::Mat picture; marked.read(picture);) ++pictures;
  EXPECT_EQ(pictures, frames);
}

}  // namespace
}  // namespace quillo::detect
