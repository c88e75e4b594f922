#include "detect/line_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace quillo::detect {
namespace {

// A pipe of two pages that nobody reads until the test says so.
struct Pipe {
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_GT(::fcntl(fds[0], F_SETPIPE_SZ, 8192), 0);
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::vector<nlohmann::json> readAll() {
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  std::string writeEnd() const { return "/proc/self/fd/" + std::to_string(fds[1]); }
  int fds[2];
};

DetectedFrame frameNumber(long index) {
  DetectedFrame frame;
  frame.header.index = index;
  frame.header.width = 64;
  frame.header.height = 48;
  return frame;
}

TEST(LineSinkTest, LatestWritesOnlyWhatTheReaderCanTakeAndCountsTheRest) {
  for (const bool latest : {false, true}) {
    SCOPED_TRACE(latest ? "--latest" : "every frame");
    Pipe pipe;
    std::string problem;
    std::unique_ptr<LineSink> sink = LineSink::openFile(pipe.writeEnd(), {}, problem);
    ASSERT_TRUE(sink) << problem;
    sink->setLatest(latest);
    EXPECT_EQ(sink->latestOnly(), latest);
    // Lines of about a hundred bytes: the page is full well before 100.
    long given = 0;
    if (latest) {
      for (; given < 100; ++given) ASSERT_EQ(sink->take(frameNumber(given), 0), DetectSink::Verdict::Going);
    } else {
      // Every frame waits for the reader: only what fits goes without one.
      for (; given < 10; ++given) ASSERT_EQ(sink->take(frameNumber(given), 0), DetectSink::Verdict::Going);
    }
    const std::vector<nlohmann::json> before = pipe.readAll();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back()["frame"], long(before.size()) - 1);
    if (!latest) {
      EXPECT_EQ(before.size(), 10u);
      continue;
    }
    EXPECT_LT(before.size(), 100u) << "frames the reader could not take were written";
    // The reader reads again: the next line says what it missed.
    ASSERT_EQ(sink->take(frameNumber(given), 3), DetectSink::Verdict::Going);
    const std::vector<nlohmann::json> after = pipe.readAll();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["frame"], given);
    EXPECT_EQ(after[0]["dropped"], 3 + given - long(before.size()));
    // Records are never passed over.
    ASSERT_EQ(sink->note({R"({"record":"summary"})"}), DetectSink::Verdict::Going);
    EXPECT_EQ(pipe.readAll().at(0)["record"], "summary");
  }
}

}  // namespace
}  // namespace quillo::detect
