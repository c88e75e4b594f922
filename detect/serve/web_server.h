#pragma once

// quillo-detect --serve: the page, the marked stream, the latest frame, the
// lines over a WebSocket and the settings, for a camera without a screen.
// A sink of the run: the frame pass hands each frame over and never waits
// for a viewer.

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "detect/serve/recognition_settings.h"
#include "detect/serve/request_checks.h"

namespace quillo::detect {

struct ServeOptions {
  ListenAddress address;
  std::string token;  // empty: none asked (loopback only)
};

struct ServeCounts {
  long framesSeen = 0;      // handed over by the frame pass
  long streamEncoded = 0;   // JPEG frames made for the stream
  long streamSent = 0;      // stream frames written to viewers, all viewers
  long streamDropped = 0;   // stream frames a viewer's full queue refused
  long linesDropped = 0;    // lines a WebSocket client's full queue refused
  int streamViewers = 0;
  int lineClients = 0;
};

class WebServer {
 public:
  WebServer(ServeOptions options, LiveSettings& settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Listens; a message for the user on failure.
  std::string start();
  // The port listened on (the one chosen when 0 was asked).
  int port() const;
  // Ends every connection and the server's threads.
  void stop();

  // After each frame pass: the frame as it came, as marked, and its line.
  // Takes the pictures without copying; they must not change afterwards.
  void frameDone(long index, cv::Mat source, cv::Mat marked, std::string line);

  ServeCounts counts() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillo::detect
