#include "platform/media/video_file.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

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
// Packets kept to be decoded again when the pictures grow and the decoder
// is made anew with fewer threads: back to a key frame, at least as many
// as a decoder holds at once, and at most this many bytes.
constexpr std::size_t kKeptPackets = 2 * kMostDecoderThreads;
constexpr std::size_t kKeptBytes = 64u << 20;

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

// A track's length as Matroska writers tag it ("DURATION", h:mm:ss.fff);
// 0 when it has none.
double taggedSeconds(const AVDictionary* metadata) {
  const AVDictionaryEntry* tag = av_dict_get(metadata, "DURATION", nullptr, 0);
  unsigned hours = 0, minutes = 0;
  double secs = 0;
  if (tag == nullptr || std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &secs) != 3) return 0;
  return hours * 3600.0 + minutes * 60.0 + secs;
}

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
int decoderThreadsFor(long pictureBytes, int processors) {
  const long each = std::max(1L, pictureBytes) * 7 / 2;
  const long fit = std::clamp(kDecoderMemory / each, 1L, long(kMostDecoderThreads));
  return int(std::min(long(std::max(1, processors)) + 1, fit));
}

int decoderThreadsFor(long pictureBytes) {
  return decoderThreadsFor(pictureBytes, decoderThreadsAllowed(kMostDecoderThreads));
}

struct VideoFile::State {
  AVFormatContext* format = nullptr;
  const AVCodec* decoder = nullptr;
  AVCodecContext* codec = nullptr;
  int threads = 1;
  SwsContext* convert = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int turn = 0;  // clockwise degrees the pictures are to be turned
  bool draining = false;
  VideoLimits limits;
  std::chrono::milliseconds wait{};
  std::chrono::steady_clock::time_point deadline;
  std::int64_t pts = AV_NOPTS_VALUE;     // of the last picture, never going back
  std::int64_t origin = AV_NOPTS_VALUE;  // the time of the first picture
  cv::Size refused;
  // What the decoder's threads announce as they are about to allocate a
  // picture: one past the limits, or one too large for this many threads.
  std::mutex announcing;
  cv::Size announcedRefusal;
  long announcedBytes = 0;
  cv::Size announcedNoMemory;  // a picture of that size had no memory
  bool outOfMemory = false;  // the last read ended for want of memory
  cv::Size wanting;          // the size of the picture it was for
  // Sent since a key frame, to be sent again to a decoder made anew.
  std::deque<AVPacket*> kept, replay;
  std::size_t keptBytes = 0;
  std::int64_t lastRaw = AV_NOPTS_VALUE;    // the last picture's own time
  std::int64_t skipUpTo = AV_NOPTS_VALUE;   // pictures given before a new decoder
  cv::Size refusing;  // announced: the pictures the decoder still holds come first

  ~State() { release(); }

  static void freePackets(std::deque<AVPacket*>& packets) {
    for (AVPacket*& p : packets) av_packet_free(&p);
    packets.clear();
  }

  void release() {
    sws_freeContext(convert);
    convert = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    freePackets(kept);
    freePackets(replay);
    keptBytes = 0;
    lastRaw = skipUpTo = AV_NOPTS_VALUE;
    announcedRefusal = refusing = {};
    announcedBytes = 0;
    announcedNoMemory = wanting = {};
    outOfMemory = false;
    decoder = nullptr;
    stream = -1;
    turn = 0;
    draining = false;
    pts = AV_NOPTS_VALUE;
    origin = AV_NOPTS_VALUE;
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

  // Called by the decoder's threads before each picture is allocated, at
  // the size the stream has then: a size past the limits, or one at which
  // this many threads would hold more than the memory budget, is refused
  // before a byte of it is taken, where a stream that grows part way would
  // otherwise have every thread decode a huge picture.
  static int getBuffer(AVCodecContext* context, AVFrame* picture, int flags) {
    State& s = *static_cast<State*>(context->opaque);
    if (s.tooLarge(context->width, context->height)) {
      std::lock_guard lock(s.announcing);
      s.announcedRefusal = {context->width, context->height};
      return AVERROR(EINVAL);
    }
    const long bytes = std::max(
        0, av_image_get_buffer_size(AVPixelFormat(picture->format), picture->width, picture->height, 1));
    if (s.threads > 1 && bytes * 7 / 2 * s.threads > kDecoderMemory) {
      std::lock_guard lock(s.announcing);
      s.announcedBytes = std::max(s.announcedBytes, bytes);
      return AVERROR(EINVAL);
    }
    const int got = avcodec_default_get_buffer2(context, picture, flags);
    if (got == AVERROR(ENOMEM)) {
      std::lock_guard lock(s.announcing);
      s.announcedNoMemory = {context->width, context->height};
    }
    return got;
  }

  // A decoder with threads for pictures of that many bytes.
  bool openDecoder(long pictureBytes) {
    avcodec_free_context(&codec);
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr || avcodec_parameters_to_context(codec, video()->codecpar) < 0) return false;
    codec->pkt_timebase = video()->time_base;
    codec->thread_count = threads = decoderThreadsFor(pictureBytes);
    codec->opaque = this;
    codec->get_buffer2 = &State::getBuffer;
    return avcodec_open2(codec, decoder, nullptr) >= 0;
  }

  // Sends a packet of the stream, keeping it (and what it needs) for a
  // decoder made anew.
  void send(AVPacket* p) {
    avcodec_send_packet(codec, p);
    if ((p->flags & AV_PKT_FLAG_KEY) != 0) {
      // What lies before the latest key frame with enough packets after it
      // is needed no more.
      for (std::size_t i = kept.size(); i-- > 1;) {
        if ((kept[i]->flags & AV_PKT_FLAG_KEY) != 0 && kept.size() - i >= kKeptPackets) {
          for (std::size_t n = 0; n < i; ++n) dropOldest();
          break;
        }
      }
    }
    AVPacket* copy = av_packet_clone(p);
    if (copy == nullptr) return;
    kept.push_back(copy);
    keptBytes += std::size_t(copy->size);
    while (keptBytes > kKeptBytes && kept.size() > 1) dropOldest();
  }

  void dropOldest() {
    keptBytes -= std::size_t(kept.front()->size);
    av_packet_free(&kept.front());
    kept.pop_front();
  }

  // The pictures grew: a decoder with fewer threads, fed again from the
  // last key frame; the pictures already given are passed over.
  bool regrow(long pictureBytes) {
    if (!openDecoder(pictureBytes)) return false;
    freePackets(replay);
    replay.swap(kept);
    keptBytes = 0;
    skipUpTo = lastRaw;
    draining = false;
    return true;
  }

  // A picture's time never goes back: the last pictures drained from a
  // decoder of B-frames in a container without presentation times (AVI)
  // come with none or with a stale one, and take the next frame's place.
  void stamp(std::int64_t time) {
    const double rate = fps();
    const std::int64_t step =
        rate > 0 ? std::max<std::int64_t>(1, std::llround(1.0 / rate / seconds(video()->time_base))) : 1;
    if (pts != AV_NOPTS_VALUE && (time == AV_NOPTS_VALUE || time <= pts)) time = pts + step;
    pts = time;
    // Times count from the first picture, or from the stream's start when
    // that is later: AVI's first time is a decoding time, a frame early
    // when pictures are reordered.
    if (origin == AV_NOPTS_VALUE && time != AV_NOPTS_VALUE) {
      const std::int64_t start = video()->start_time;
      origin = start == AV_NOPTS_VALUE ? time : std::max(start, time);
    }
  }

  // The frame just decoded, as BGR. One row of slack past the picture:
  // swscale's vector code may write a few pixels past a row's end.
  std::int64_t rawTime() const {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE && frame->best_effort_timestamp != 0
               ? frame->best_effort_timestamp
               : frame->pkt_dts;
  }

  bool deliver(cv::Mat& bgr) {
    const std::int64_t raw = rawTime();
    lastRaw = raw;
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
    stamp(raw);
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
  const bool standardInput = path == "-";
  // The very file the gate looked at, opened as what the gate saw.
  std::optional<OpenedFile> file;
  if (!standardInput) file.emplace(path, LookDepth::Header);
  const char* demuxer = standardInput ? demuxerFor(VideoContainer::Matroska) : demuxerFor(file->look().video);
  const AVInputFormat* input = demuxer ? av_find_input_format(demuxer) : nullptr;
  if ((file && !file->look().problem.empty()) || input == nullptr) return false;

  s.format = avformat_alloc_context();
  if (s.format == nullptr) return false;
  s.format->interrupt_callback = {&State::interrupted, &s};
  s.deadline = std::chrono::steady_clock::now() + wait;
  AVDictionary* options = nullptr;
  // Nothing but this file: no other protocol, no demuxer of another
  // container for what is inside it.
  av_dict_set(&options, "protocol_whitelist", standardInput ? "pipe" : "file", 0);
  av_dict_set(&options, "format_whitelist", demuxer, 0);
  const int opened =
      avformat_open_input(&s.format, standardInput ? "pipe:0" : file->openPath().c_str(), input, &options);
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
  // Only the stream read is demuxed: the packets of the others (sound
  // that outlasts the pictures) would count against a picture's packets.
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (int(i) != s.stream) s.format->streams[i]->discard = AVDISCARD_ALL;
  s.decoder = decoder;
  const AVCodecParameters* stored = s.video()->codecpar;
  const int bytes = av_image_get_buffer_size(AVPixelFormat(stored->format), stored->width,
                                             stored->height, 1);
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.packet == nullptr || s.frame == nullptr ||
      !s.openDecoder(bytes > 0 ? bytes : 3L * std::max(1, stored->width) * std::max(1, stored->height))) {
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
  s.outOfMemory = false;
  s.wanting = {};
  s.deadline = std::chrono::steady_clock::now() + s.wait;
  int errors = 0;
  for (int packets = 0; packets < kMostPacketsAPicture;) {
    const int got = avcodec_receive_frame(s.codec, s.frame);
    // Taken out under the lock and acted on without it: the decoder's
    // threads take it in their callback, and a new decoder waits for them.
    cv::Size refusal;
    long grown = 0;
    {
      std::lock_guard lock(s.announcing);
      refusal = std::exchange(s.announcedRefusal, {});
      grown = std::exchange(s.announcedBytes, 0);
    }
    if (refusal.width > 0 && s.refusing.width == 0) {
      // Nothing more is sent: what the decoder holds from before the
      // large picture is given first.
      s.refusing = refusal;
      avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
    }
    if (grown > 0 && s.refusing.width == 0) {
      av_frame_unref(s.frame);
      if (!s.regrow(grown)) return false;
      continue;
    }
    if (got == 0) {
      const std::int64_t raw = s.rawTime();
      if (s.skipUpTo != AV_NOPTS_VALUE && raw != AV_NOPTS_VALUE && raw <= s.skipUpTo) {
        av_frame_unref(s.frame);  // given before the decoder was made anew
        continue;
      }
      s.skipUpTo = AV_NOPTS_VALUE;
      try {
        return s.deliver(bgr);
      } catch (const cv::Exception&) {  // no memory for the picture
        s.outOfMemory = true;
        s.wanting = {s.frame->width, s.frame->height};
        return false;
      }
    }
    if (got == AVERROR_EOF || (s.draining && got == AVERROR(EAGAIN))) {
      s.refused = s.refusing;
      return false;
    }
    // A picture that fails to decode is passed over, as players do.
    cv::Size noMemory;
    {
      std::lock_guard lock(s.announcing);
      noMemory = std::exchange(s.announcedNoMemory, {});
    }
    if (got == AVERROR(ENOMEM) && noMemory.width == 0) noMemory = {s.codec->width, s.codec->height};
    if (noMemory.width > 0) {
      // Not a picture to pass over: every one after it would fail alike.
      av_frame_unref(s.frame);
      s.outOfMemory = true;
      s.wanting = noMemory;
      return false;
    }
    if (got != AVERROR(EAGAIN)) {
      if (++errors > kMostPacketsAPicture) return false;
      continue;
    }
    if (s.draining) return false;
    ++packets;
    if (!s.replay.empty()) {
      AVPacket* again = s.replay.front();
      s.replay.pop_front();
      s.send(again);
      av_packet_free(&again);
      continue;
    }
    const int read = av_read_frame(s.format, s.packet);
    if (read == AVERROR_EXIT) return false;  // nothing in time
    if (read < 0) {
      // The end, or nothing readable past here: the decoder gives what it
      // still holds.
      avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
      continue;
    }
    if (s.packet->stream_index == s.stream) s.send(s.packet);
    else --packets;  // another stream's, should the demuxer give one
    av_packet_unref(s.packet);
  }
  return false;
}

double VideoFile::fps() const { return isOpened() ? state_->fps() : 0.0; }

double VideoFile::declaredFrames() const {
  if (!isOpened()) return 0;
  const AVStream* video = state_->video();
  if (video->nb_frames > 0) return double(video->nb_frames);
  // The file's length is its longest stream's, which may be sound that
  // outlasts the pictures: the video's own length, when there is more.
  const AVFormatContext* format = state_->format;
  double duration = format->nb_streams == 1 ? double(format->duration) / AV_TIME_BASE : 0.0;
  if (!(duration > 0) && video->duration != AV_NOPTS_VALUE)
    duration = double(video->duration) * seconds(video->time_base);
  if (!(duration > 0)) duration = taggedSeconds(video->metadata);
  const double frames = std::floor(duration * state_->fps() + 0.5);
  return std::isfinite(frames) && frames > 0 ? frames : 0.0;
}

double VideoFile::positionMs() const {
  const State& s = *state_;
  if (!isOpened() || s.pts == AV_NOPTS_VALUE || s.origin == AV_NOPTS_VALUE) return 0;
  return double(s.pts - s.origin) * seconds(s.video()->time_base) * 1000.0;
}

cv::Size VideoFile::refusedSize() const { return state_->refused; }

bool VideoFile::outOfMemory() const { return state_->outOfMemory; }

cv::Size VideoFile::wantingSize() const { return state_->wanting; }

int VideoFile::decoderThreads() const {
  return state_->codec != nullptr ? state_->codec->thread_count : 0;
}

}  // namespace quillo::media
