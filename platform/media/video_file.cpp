#include "platform/media/video_file.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <opencv2/core.hpp>

#include "platform/image/picture_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace quillo::media {
namespace {

// FFmpeg's own most for a decoder.
constexpr int kMostDecoderThreads = 16;
// What a decoder's threads may hold between them: each holds about three
// and a half pictures of its own (measured at 4K: H.264 2.7, HuffYUV 3.3),
// so 4K HuffYUV (4:2:2) gets at most 9 threads, H.264 (4:2:0) 12; 8 and
// 12 decode our grainy 4K clips at 63 and 40 frames a second.
constexpr long kDecoderMemory = 512L << 20;
// Packets read for one picture before the read is given up: a file of
// other streams, or of video that never decodes.
constexpr int kMostPacketsAPicture = 1 << 12;

// The demuxer for each container the gate knows, by FFmpeg's name.
const char* demuxerFor(VideoContainer container) {
  switch (container) {
    case VideoContainer::Matroska: return "matroska";
    case VideoContainer::Avi: return "avi";
    case VideoContainer::Mp4: return "mp4";
    case VideoContainer::None: break;
  }
  return nullptr;
}

double seconds(AVRational r) { return r.den == 0 ? 0.0 : double(r.num) / r.den; }

}  // namespace

int decoderThreadsAllowed(int most) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int count = 1;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = CPU_COUNT(&allowed);
  return std::clamp(count, 1, std::max(1, most));
}

// One more than the processors, as FFmpeg chooses for itself: a thread
// waiting on another's picture leaves its processor to the next.
int decoderThreadsFor(long pictureBytes) {
  const long each = std::max(1L, pictureBytes) * 7 / 2;
  const long fit = std::clamp(kDecoderMemory / each, 1L, long(kMostDecoderThreads));
  return std::min(decoderThreadsAllowed(int(fit)) + 1, int(fit));
}

struct VideoFile::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* convert = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int turn = 0;  // clockwise degrees the pictures are to be turned
  bool draining = false;
  VideoLimits limits;
  std::chrono::milliseconds wait{};
  std::chrono::steady_clock::time_point deadline;
  std::int64_t pts = AV_NOPTS_VALUE;
  cv::Size refused;

  ~State() { release(); }

  void release() {
    sws_freeContext(convert);
    convert = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    stream = -1;
    turn = 0;
    draining = false;
    pts = AV_NOPTS_VALUE;
    refused = {};
  }

  // FFmpeg asks this during every blocking step.
  static int interrupted(void* self) {
    return std::chrono::steady_clock::now() > static_cast<State*>(self)->deadline ? 1 : 0;
  }

  const AVStream* video() const { return format->streams[stream]; }

  double fps() const {
    double rate = seconds(video()->avg_frame_rate);
    if (!(rate > 0)) rate = seconds(video()->r_frame_rate);
    return std::isfinite(rate) && rate > 0 ? rate : 0.0;
  }

  bool tooLarge(int width, int height) const {
    return (limits.side > 0 && (width > limits.side || height > limits.side)) ||
           (limits.pixels > 0 && long(width) * height > limits.pixels);
  }

  // The frame just decoded, as BGR. One row of slack past the picture:
  // swscale's vector code may write a few pixels past a row's end.
  bool deliver(cv::Mat& bgr) {
    const int w = frame->width, h = frame->height;
    const bool usable = w > 0 && h > 0 && !tooLarge(w, h);
    if (w > 0 && h > 0 && !usable) refused = {w, h};
    if (usable) {
      convert = sws_getCachedContext(convert, w, h, AVPixelFormat(frame->format), w, h,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    }
    if (!usable || convert == nullptr) {
      av_frame_unref(frame);
      return false;
    }
    pts = frame->best_effort_timestamp != AV_NOPTS_VALUE && frame->best_effort_timestamp != 0
              ? frame->best_effort_timestamp
              : frame->pkt_dts;
    const std::size_t rowBytes = std::size_t(w) * 3;
    const bool reusable = bgr.rows == h && bgr.cols == w && bgr.type() == CV_8UC3 &&
                          bgr.isContinuous() && bgr.u != nullptr && bgr.u->refcount == 1 &&
                          std::size_t(bgr.datalimit - bgr.data) >= rowBytes * (h + 1);
    if (!reusable) {
      cv::Mat slack(h + 1, w, CV_8UC3);
      bgr = slack.rowRange(0, h);
    }
    std::uint8_t* planes[4] = {bgr.data, nullptr, nullptr, nullptr};
    int strides[4] = {int(bgr.step[0]), 0, 0, 0};
    sws_scale(convert, frame->data, frame->linesize, 0, h, planes, strides);
    av_frame_unref(frame);
    switch (turn) {
      case 90: cv::rotate(bgr, bgr, cv::ROTATE_90_CLOCKWISE); break;
      case 180: cv::rotate(bgr, bgr, cv::ROTATE_180); break;
      case 270: cv::rotate(bgr, bgr, cv::ROTATE_90_COUNTERCLOCKWISE); break;
      default: break;
    }
    return true;
  }
};

VideoFile::VideoFile() : state_(std::make_unique<State>()) {}
VideoFile::~VideoFile() = default;

bool VideoFile::open(const std::string& path, std::chrono::milliseconds wait, VideoLimits limits) {
  static std::once_flag quiet;
  // Silent, as OpenCV's reader left it: we say ourselves what is wrong.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  State& s = *state_;
  s.release();
  s.limits = limits;
  s.wait = wait;
  // The very file the gate looked at, opened as what the gate saw.
  const OpenedFile file(path, LookDepth::Header);
  const char* demuxer = demuxerFor(file.look().video);
  const AVInputFormat* input = demuxer ? av_find_input_format(demuxer) : nullptr;
  if (!file.look().problem.empty() || input == nullptr) return false;

  s.format = avformat_alloc_context();
  if (s.format == nullptr) return false;
  s.format->interrupt_callback = {&State::interrupted, &s};
  s.deadline = std::chrono::steady_clock::now() + wait;
  AVDictionary* options = nullptr;
  // Nothing but this file: no other protocol, no demuxer of another
  // container for what is inside it.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", demuxer, 0);
  const int opened = avformat_open_input(&s.format, file.openPath().c_str(), input, &options);
  av_dict_free(&options);
  if (opened < 0) {  // FFmpeg freed the context
    s.format = nullptr;
    return false;
  }
  const AVCodec* decoder = nullptr;
  if (avformat_find_stream_info(s.format, nullptr) < 0 ||
      (s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)) < 0 ||
      decoder == nullptr) {
    s.release();
    return false;
  }
  s.codec = avcodec_alloc_context3(decoder);
  if (s.codec == nullptr || avcodec_parameters_to_context(s.codec, s.video()->codecpar) < 0) {
    s.release();
    return false;
  }
  s.codec->pkt_timebase = s.video()->time_base;
  const AVCodecParameters* stored = s.video()->codecpar;
  const int bytes = av_image_get_buffer_size(AVPixelFormat(stored->format), stored->width,
                                             stored->height, 1);
  s.codec->thread_count =
      decoderThreadsFor(bytes > 0 ? bytes : 3L * std::max(1, stored->width) * std::max(1, stored->height));
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.packet == nullptr || s.frame == nullptr || avcodec_open2(s.codec, decoder, nullptr) < 0) {
    s.release();
    return false;
  }
  // The turn a phone records in the display matrix, as ffmpeg and players
  // apply it (OpenCV 4.6 turns quarter turns the wrong way).
  if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
          av_stream_get_side_data(s.video(), AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
    const double angle = av_display_rotation_get(matrix);
    if (std::isfinite(angle)) {
      double turn = -std::round(angle);
      turn -= 360 * std::floor(turn / 360);
      s.turn = int(turn);
    }
  }
  return true;
}

void VideoFile::release() { state_->release(); }

bool VideoFile::isOpened() const { return state_->format != nullptr; }

bool VideoFile::read(cv::Mat& bgr) {
  State& s = *state_;
  if (s.format == nullptr) return false;
  s.refused = {};
  s.deadline = std::chrono::steady_clock::now() + s.wait;
  int errors = 0;
  for (int packets = 0; packets < kMostPacketsAPicture;) {
    const int got = avcodec_receive_frame(s.codec, s.frame);
    if (got == 0) {
      try {
        return s.deliver(bgr);
      } catch (const cv::Exception&) {  // no memory for the picture
        return false;
      }
    }
    if (got == AVERROR_EOF) return false;
    // A picture that fails to decode is passed over, as players do.
    if (got != AVERROR(EAGAIN)) {
      if (++errors > kMostPacketsAPicture) return false;
      continue;
    }
    if (s.draining) return false;
    ++packets;
    const int read = av_read_frame(s.format, s.packet);
    if (read == AVERROR_EXIT) return false;  // nothing in time
    if (read < 0) {
      // The end, or nothing readable past here: the decoder gives what it
      // still holds.
      avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
      continue;
    }
    if (s.packet->stream_index == s.stream) avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
  }
  return false;
}

double VideoFile::fps() const { return isOpened() ? state_->fps() : 0.0; }

double VideoFile::declaredFrames() const {
  if (!isOpened()) return 0;
  const AVStream* video = state_->video();
  if (video->nb_frames > 0) return double(video->nb_frames);
  double duration = double(state_->format->duration) / AV_TIME_BASE;
  if (!(duration > 0)) duration = double(video->duration) * seconds(video->time_base);
  const double frames = std::floor(duration * state_->fps() + 0.5);
  return std::isfinite(frames) && frames > 0 ? frames : 0.0;
}

double VideoFile::positionMs() const {
  const State& s = *state_;
  if (!isOpened() || s.pts == AV_NOPTS_VALUE) return 0;
  const std::int64_t start = s.video()->start_time == AV_NOPTS_VALUE ? 0 : s.video()->start_time;
  return double(s.pts - start) * seconds(s.video()->time_base) * 1000.0;
}

cv::Size VideoFile::refusedSize() const { return state_->refused; }

int VideoFile::decoderThreads() const {
  return state_->codec != nullptr ? state_->codec->thread_count : 0;
}

}  // namespace quillo::media
