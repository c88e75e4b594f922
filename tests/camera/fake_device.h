/*
 * Answers the V4L2 calls from memory, with public fields a test sets beforehand or reads
 * afterwards. Control runs mostly through ioctl, which switches on the request. VIDIOC_S_FMT fixes
 * the image size, VIDIOC_REQBUFS allocates buffers of that size, VIDIOC_QUERYBUF hands out offsets
 * that mmap turns into pointers, and VIDIOC_QBUF and VIDIOC_DQBUF pass buffer indices through one
 * queue. The format therefore has to be set before buffers are requested, or the picture size is
 * still 0. Control events travel separately: they are subscribed and queued per descriptor,
 * announced by poll and fetched with VIDIOC_DQEVENT.
 */
#pragma once

// The V4L2 device the camera core's tests drive: a scripted driver behind
// the same calls libv4l2 answers.

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/camera/core/format_choice.h"
#include "platform/camera/core/v4l2_io.h"

namespace quillo::testing {

// Makes the row stride differ from the bare pixel bytes, so a reader that ignores bytesperline
// gets skewed rows: 640 YUYV pixels take 640 * 2 + 16 = 1296 bytes.
inline constexpr int devicePadding = 16;  // bytes past each row, as some drivers do

// A scripted V4L2 device: offers a table of sizes and rates, streams
// numbered frames, and answers errors where a test asks for them.
class FakeDevice final : public camera::V4l2Io {
 public:
  std::vector<camera::FrameSize> sizes{{1280, 720}, {640, 480}, {320, 240}};
  // When set, the only size offer, as a stepwise range.
  std::optional<camera::SizeOffer> sizeRange;
  // A driver gives no buffers beyond this, as memory runs out.
  std::size_t memoryLimit = 64 << 20;
  // When false, both selection requests answer ENOTTY, as for a request the driver does not know.
  bool hasSelection = true;
  // Crop and compose as another program left them, by target.
  std::map<std::uint32_t, v4l2_rect> selection{
      {V4L2_SEL_TGT_CROP, {0, 0, 100, 100}},
      {V4L2_SEL_TGT_CROP_DEFAULT, {0, 0, 1280, 720}},
      {V4L2_SEL_TGT_COMPOSE, {0, 0, 100, 100}}};
  // Seconds per frame, so {1, 30} is 30 frames a second. The same list answers for every size and
  // pixel format.
  std::vector<camera::Fraction> intervals{{1, 30}, {1, 25}, {1, 15}};
  // Reported as it stands: setting multiplanar does not change it, so a test of that API sets the
  // matching capability here too.
  std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  // Only the multi-planar API, and each plane's picture after a header.
  bool multiplanar = false;
  // Size of that header in bytes. Buffers grow by it, and it is filled with 0xee so that a picture
  // read from the wrong place shows.
  std::uint32_t dataOffset = 0;
  // What poll reports for a descriptor that is not dead; POLLPRI is added when control events
  // wait.
  short pollEvents = POLLIN;
  // What the camera itself delivers; libv4l2 adds BGR24 as emulated.
  std::vector<std::uint32_t> nativeFormats{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  // Describes the latest successful open, not one descriptor: every later open resets it.
  bool openedUnconverted = false;
  // The pixel format as the caller asked for it, kept before an unoffered one is replaced.
  std::uint32_t formatRequested = 0;
  int openErrno = 0;
  int setFormatErrno = 0;
  // An entry stays in force until the test removes it, unlike dequeueErrors, which are used up one
  // by one.
  std::map<unsigned long, int> failing;  // errno by request
  std::deque<int> dequeueErrors;  // errno per dequeue; 0 gives a frame
  // How the driver stamps its buffers: the kind of time, the time of the
  // next frame (a frame period later each) and its count, which skips
  // what the driver dropped.
  std::uint32_t timestampKind = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  // Seconds and microseconds. It advances by 40000 per delivered frame, whatever interval was set:
  // 1000.250000, then 1000.290000.
  timeval nextTimestamp{1000, 250000};
  std::uint32_t nextSequence = 0;
  // Added before the frame is stamped: with 5 due next, a skip of 2 gives 7 and the frame after it
  // 8. Dequeues that fail do not use up an entry.
  std::deque<std::uint32_t> sequenceSkips;  // per dequeue
  // Has to be in ascending id order, because enumeration answers with the first entry above the
  // previous id.
  std::vector<v4l2_queryctrl> controls;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> menus;
  // A control without an entry reads as 0.
  std::map<std::uint32_t, std::int32_t> values;
  std::vector<std::uint32_t> sets;  // control ids, in the order set

  camera::FrameSize formatSet;
  camera::Fraction intervalSet;
  // Every ioctl request in order, including those that were answered with an error.
  std::vector<unsigned long> calls;
  // Falls back to 0 once every successful open has been matched by a close.
  int openFds = 0;
  int mapped = 0;

  // Nodes by file name with the bus of the camera behind each; while
  // empty, every path leads to this camera, unless it was unplugged.
  std::map<std::string, std::string> nodes;
  std::string busInfo = "usb-0000:00:14.0-1";

  int open(const char* path, int) override {
    if (openErrno) return fail(openErrno);
    // Only the file name counts, so /dev/video0 is looked up in nodes as video0.
    const std::string node = std::filesystem::path(path).filename().string();
    // After unplug nodes is empty and every open fails; a test brings the camera back by filling
    // nodes again, since unplugged_ is not consulted then.
    if (nodes.empty() ? unplugged_ : !nodes.count(node)) return fail(ENOENT);
    ++openFds;
    openedUnconverted = false;
    nodeOf_[nextFd_] = node;
    // Numbers are not reused, so a descriptor opened after a replug cannot be mistaken for one in
    // dead_.
    return nextFd_++;
  }
  int openUnconverted(const char* path, int flags) override {
    const int fd = open(path, flags);
    // Has to follow open, which clears the flag.
    openedUnconverted = fd >= 0;
    return fd;
  }
  int openNative(const char* path, int flags) override { return open(path, flags); }
  int close(int fd) override {
    --openFds;
    nodeOf_.erase(fd);
    subscribed_.erase(fd);
    events_.erase(fd);
    return 0;
  }
  // The camera goes: what is open of it answers ENODEV from now on, and
  // it forgets the control values it was given.
  void unplug() {
    // Only descriptors open at this moment go dead; they stay so even if nodes is filled again.
    for (const auto& [fd, node] : nodeOf_) dead_.insert(fd);
    nodes.clear();
    values.clear();
    unplugged_ = true;
  }
  // Another program sets a control: those who subscribed get an event.
  void setByAnotherProgram(std::uint32_t id, std::int32_t value) {
    // Does not touch sets, so a test can tell the camera code's own writes from foreign ones.
    values[id] = value;
    for (const auto& [fd, ids] : subscribed_)
      if (ids.count(id)) events_[fd].push_back(id);
  }
  void* mmap(std::size_t length, int, std::int64_t offset) override {
    // Reverses the offsets given by VIDIOC_QUERYBUF: 0x200000 leads to buffer 2. The offset is
    // just a key, so buffers larger than 0x100000 bytes do not overlap.
    const std::size_t index = std::size_t(offset) / 0x100000;
    if (index >= buffers_.size() || length > buffers_[index].size()) return MAP_FAILED;
    ++mapped;
    // The pointer leads into the vector's own storage and dies when buffers_ is reassigned, which
    // is why VIDIOC_REQBUFS refuses a new set while anything is mapped.
    return buffers_[index].data();
  }
  int munmap(void*, std::size_t) override {
    // The memory belongs to buffers_, so unmapping just lowers the count.
    --mapped;
    return 0;
  }
  // Looks at the first descriptor alone, ignores the timeout and returns 1 at once, so tests do
  // not wait here.
  int poll(pollfd* fds, nfds_t, int) override {
    fds[0].revents = dead_.count(fds[0].fd) ? POLLERR | POLLHUP : pollEvents;
    if (!events_[fds[0].fd].empty()) fds[0].revents |= POLLPRI;
    return 1;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    // Recorded before any check. A dead descriptor then takes precedence over failing, which takes
    // precedence over the normal answer.
    calls.push_back(request);
    if (dead_.count(fd)) return fail(ENODEV);
    if (const auto f = failing.find(request); f != failing.end()) return fail(f->second);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        std::strcpy(reinterpret_cast<char*>(c->card), "Fake Cam");
        const auto node = nodes.find(nodeOf_[fd]);
        std::strcpy(reinterpret_cast<char*>(c->bus_info),
                    (node == nodes.end() ? busInfo : node->second).c_str());
        c->capabilities = caps;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        if (!offered(s->pixel_format)) return fail(EINVAL);
        if (sizeRange) {
          // A range is a single entry, so index 1 already ends the enumeration.
          if (s->index > 0) return fail(EINVAL);
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = {std::uint32_t(sizeRange->minWidth), std::uint32_t(sizeRange->maxWidth),
                         std::uint32_t(sizeRange->stepWidth), std::uint32_t(sizeRange->minHeight),
                         std::uint32_t(sizeRange->maxHeight), std::uint32_t(sizeRange->stepHeight)};
          return 0;
        }
        // EINVAL past the last index is how V4L2 tells the caller that an enumeration is over.
        if (s->index >= sizes.size()) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {std::uint32_t(sizes[s->index].width),
                       std::uint32_t(sizes[s->index].height)};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(arg);
        if (i->index >= intervals.size()) return fail(EINVAL);
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete = {intervals[i->index].numerator, intervals[i->index].denominator};
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        if (d->type != bufferType()) return fail(EINVAL);
        // BGR24 comes as one extra entry after the native formats. With two native formats,
        // indices 0 and 1 are native, 2 is the emulated BGR24 and 3 ends the list.
        const std::size_t count =
            nativeFormats.size() + (openedUnconverted || multiplanar ? 0 : 1);
        if (d->index >= count) return fail(EINVAL);
        const bool emulated = d->index == nativeFormats.size();
        d->pixelformat = emulated ? V4L2_PIX_FMT_BGR24 : nativeFormats[d->index];
        d->flags = emulated ? V4L2_FMT_FLAG_EMULATED : 0;
        std::strcpy(reinterpret_cast<char*>(d->description), "Some format");
        return 0;
      }
      case VIDIOC_S_FMT: {
        if (setFormatErrno) return fail(setFormatErrno);
        auto* f = static_cast<v4l2_format*>(arg);
        if (f->type != bufferType()) return fail(EINVAL);
        if (multiplanar) {
          auto& mp = f->fmt.pix_mp;
          formatSet = {int(mp.width), int(mp.height)};
          formatRequested = mp.pixelformat;
          // A format not on offer is replaced and the call still succeeds, as V4L2 drivers do, so
          // the caller has to read back what it got.
          if (!offered(mp.pixelformat)) mp.pixelformat = nativeFormats.at(0);
          mp.num_planes = 1;
          mp.plane_fmt[0].bytesperline = mp.width * 2 + devicePadding;
          mp.plane_fmt[0].sizeimage = mp.plane_fmt[0].bytesperline * mp.height;
          sizeImage_ = mp.plane_fmt[0].sizeimage;
          return 0;
        }
        auto& pix = f->fmt.pix;
        formatSet = {int(pix.width), int(pix.height)};
        formatRequested = pix.pixelformat;
        if (!offered(pix.pixelformat)) pix.pixelformat = nativeFormats.at(0);
        // Two bytes per pixel for YUYV, three for everything else, compressed formats included. At
        // 640 pixels that is 1296 or 1936 bytes per row.
        pix.bytesperline =
            pix.width * (pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 3) + devicePadding;
        pix.sizeimage = pix.bytesperline * pix.height;
        sizeImage_ = pix.sizeimage;
        // The compose target follows the format, as drivers keep it inside.
        selection[V4L2_SEL_TGT_COMPOSE_DEFAULT] = {0, 0, pix.width, pix.height};
        return 0;
      }
      case VIDIOC_G_SELECTION:
      case VIDIOC_S_SELECTION: {
        auto* sel = static_cast<v4l2_selection*>(arg);
        if (!hasSelection) return fail(ENOTTY);
        if (sel->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        if (request == VIDIOC_S_SELECTION) {
          // The default rectangles can be read but not set.
          if (sel->target != V4L2_SEL_TGT_CROP && sel->target != V4L2_SEL_TGT_COMPOSE)
            return fail(EINVAL);
          selection[sel->target] = sel->r;
          return 0;
        }
        const auto found = selection.find(sel->target);
        // The default compose target, for one, has no entry until a single-planar format has been
        // set.
        if (found == selection.end()) return fail(EINVAL);
        sel->r = found->second;
        return 0;
      }
      case VIDIOC_G_PARM:
        static_cast<v4l2_streamparm*>(arg)->parm.capture.capability =
            V4L2_CAP_TIMEPERFRAME;
        return 0;
      case VIDIOC_S_PARM: {
        const auto& t = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        intervalSet = {t.numerator, t.denominator};
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->type != bufferType()) return fail(EINVAL);
        // A count of 0, which frees the buffers, is let through even while some are mapped.
        if (r->count > 0 && mapped > 0) return fail(EBUSY);
        // Judged by the count asked for, before it is cut to 3. At 1280x720 BGR24 a buffer takes
        // 3856 * 720 = 2776320 bytes, so the default limit allows a request for 24 but not 25.
        if (std::size_t(r->count) * sizeImage_ > memoryLimit) return fail(ENOMEM);
        // The driver may grant fewer buffers than asked, so the caller has to use the count
        // written back.
        r->count = std::min(r->count, 3u);
        buffers_.assign(r->count, std::vector<unsigned char>(dataOffset + sizeImage_));
        queued_.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!ourBuffer(*b)) return fail(EINVAL);
        const std::uint32_t length = dataOffset + sizeImage_;
        const std::uint32_t offset = b->index * 0x100000;
        if (multiplanar) {
          b->m.planes[0].length = length;
          b->m.planes[0].m.mem_offset = offset;
        } else {
          b->length = length;
          b->m.offset = offset;
        }
        return 0;
      }
      case VIDIOC_QBUF:
        if (!ourBuffer(*static_cast<v4l2_buffer*>(arg))) return fail(EINVAL);
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        // One scripted entry is used per attempt. An error returns before the queue is touched, so
        // the buffers stay queued for the next try.
        const int error = dequeueErrors.empty() ? 0 : dequeueErrors.front();
        if (!dequeueErrors.empty()) dequeueErrors.pop_front();
        if (error) return fail(error);
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!ourBuffer(*b)) return fail(EINVAL);
        // With no buffer queued there is nothing to fill; EAGAIN is what a non-blocking dequeue
        // answers.
        if (queued_.empty()) return fail(EAGAIN);
        b->index = queued_.front();
        queued_.pop_front();
        // A header of its own before the picture.
        std::memset(buffers_[b->index].data(), 0xee, dataOffset);
        // Every picture byte holds the frame's number, starting at 1, so a test can tell frames
        // apart from any pixel. The number wraps from 255 to 0.
        std::memset(buffers_[b->index].data() + dataOffset, ++frameNumber_, sizeImage_);
        if (!sequenceSkips.empty()) {
          nextSequence += sequenceSkips.front();
          sequenceSkips.pop_front();
        }
        b->sequence = nextSequence++;
        b->timestamp = nextTimestamp;
        nextTimestamp.tv_usec += 40000;
        // Keeps microseconds below one second: from 1000.250000, nineteen frames lead to
        // 1001.010000.
        if (nextTimestamp.tv_usec >= 1000000) {
          nextTimestamp.tv_usec -= 1000000;
          ++nextTimestamp.tv_sec;
        }
        // Swaps only the bits for the kind of timestamp; the caller's other flags stay.
        b->flags = (b->flags & ~V4L2_BUF_FLAG_TIMESTAMP_MASK) | timestampKind;
        if (multiplanar) {
          // In the multi-planar API bytesused includes the header, so the picture's length is
          // bytesused minus data_offset.
          b->m.planes[0].bytesused = dataOffset + sizeImage_;
          b->m.planes[0].data_offset = dataOffset;
        } else {
          b->bytesused = sizeImage_;
        }
        return 0;
      }
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        return 0;
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        // Without the flag, the id is the last control seen. A caller starts with the flag alone,
        // which gives 0 and so the first control.
        const std::uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        for (const v4l2_queryctrl& c : controls)
          if (c.id > after) {
            *q = c;
            return 0;
          }
        return fail(EINVAL);
      }
      case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        const std::uint32_t id = m->id, index = m->index;
        // Matched by exact index, so a menu may have gaps that answer EINVAL between valid
        // entries.
        const auto found = menus.find({id, index});
        if (found == menus.end()) return fail(EINVAL);
        std::strcpy(reinterpret_cast<char*>(m->name), found->second.c_str());
        return 0;
      }
      case VIDIOC_G_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        c->value = values[c->id];
        return 0;
      }
      case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        sets.push_back(c->id);
        // Queues no event, not even for other subscribers; events come from setByAnotherProgram.
        values[c->id] = c->value;
        return 0;
      }
      case VIDIOC_SUBSCRIBE_EVENT: {
        const auto* e = static_cast<v4l2_event_subscription*>(arg);
        if (e->type != V4L2_EVENT_CTRL) return fail(EINVAL);
        subscribed_[fd].insert(e->id);
        return 0;
      }
      case VIDIOC_DQEVENT: {
        auto& pending = events_[fd];
        if (pending.empty()) return fail(ENOENT);
        auto* e = static_cast<v4l2_event*>(arg);
        *e = zeroedEvent();
        e->type = V4L2_EVENT_CTRL;
        e->id = pending.front();
        e->u.ctrl.changes = V4L2_EVENT_CTRL_CH_VALUE;
        // The value now, not at the time of the event: after changes to 3 and then 7, both waiting
        // events say 7.
        e->u.ctrl.value = values[e->id];
        pending.pop_front();
        e->pending = std::uint32_t(pending.size());
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }

  std::size_t queuedBuffers() const { return queued_.size(); }

 private:
  std::uint32_t bufferType() const {
    return multiplanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
  }
  bool ourBuffer(const v4l2_buffer& b) const {
    // The plane array is the caller's, and planes[0] is written to, so it has to exist and have
    // room for at least one entry.
    return b.type == bufferType() && b.memory == V4L2_MEMORY_MMAP &&
           (!multiplanar || (b.m.planes != nullptr && b.length >= 1));
  }
  bool offered(std::uint32_t fourcc) const {
    if (fourcc == V4L2_PIX_FMT_BGR24) return !openedUnconverted;
    return std::find(nativeFormats.begin(), nativeFormats.end(), fourcc) !=
           nativeFormats.end();
  }
  static int fail(int error) {
    errno = error;
    return -1;
  }
  static v4l2_event zeroedEvent() {
    v4l2_event e;
    // The event holds a union, so all its bytes are cleared, whichever member is read later.
    std::memset(&e, 0, sizeof e);
    return e;
  }
  bool unplugged_ = false;
  std::map<int, std::set<std::uint32_t>> subscribed_;
  std::map<int, std::deque<std::uint32_t>> events_;
  std::map<int, std::string> nodeOf_;
  std::set<int> dead_;
  int nextFd_ = 40;
  std::vector<std::vector<unsigned char>> buffers_;
  std::deque<std::uint32_t> queued_;
  // Picture bytes per buffer without the header, from the last format set.
  std::uint32_t sizeImage_ = 0;
  unsigned char frameNumber_ = 0;
};

}  // namespace quillo::testing
