/*
 * Asks a driver which pixel formats, frame sizes and frame intervals it has and turns the answers
 * into lists to choose from. sizeOptions() ties the steps together: it gathers sizes from
 * sizeOffers(), replaces each range by a few definite sizes, then asks intervalOffers() for the
 * rates at each size. Each enumeration raises an index until the driver refuses it, so a driver
 * that cannot answer yields an empty list.
 */
#include "platform/camera/core/v4l2_offers.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>

#include "platform/camera/core/v4l2_pixel_conversion.h"
#include "platform/camera/core/v4l2_structs.h"

namespace quillo::camera {

std::vector<SizeOffer> sizeOffers(V4l2Io& io, int fd, std::uint32_t fourcc) {
  std::vector<SizeOffer> offers;
  auto size = zeroed<v4l2_frmsizeenum>();
  size.pixel_format = fourcc;
  for (size.index = 0; io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0;
       ++size.index) {
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      offers.push_back(SizeOffer::discrete(int(size.discrete.width),
                                           int(size.discrete.height)));
    } else {
      const auto& s = size.stepwise;
      offers.push_back({int(s.min_width), int(s.max_width),
                        int(std::max(1u, s.step_width)), int(s.min_height),
                        int(s.max_height), int(std::max(1u, s.step_height))});
      // A range is described whole by its first entry, so there is nothing further to ask for.
      break;
    }
  }
  return offers;
}

std::vector<IntervalOffer> intervalOffers(V4l2Io& io, int fd,
                                          std::uint32_t fourcc, int width,
                                          int height) {
  // Rates depend on format and size, as larger pictures often come more slowly, so the answer
  // holds for this combination alone.
  std::vector<IntervalOffer> offers;
  auto interval = zeroed<v4l2_frmivalenum>();
  interval.pixel_format = fourcc;
  interval.width = std::uint32_t(width);
  interval.height = std::uint32_t(height);
  for (interval.index = 0;
       io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
       ++interval.index) {
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      offers.push_back(IntervalOffer::discrete(
          {interval.discrete.numerator, interval.discrete.denominator}));
    } else {
      const auto& s = interval.stepwise;
      offers.push_back({{s.min.numerator, s.min.denominator},
                        {s.max.numerator, s.max.denominator},
                        {s.step.numerator, s.step.denominator}});
      break;
    }
  }
  return offers;
}

std::vector<SizeOption> sizeOptions(V4l2Io& io, int fd, std::uint32_t fourcc) {
  // Limits ranges alone; a discrete size above it is still listed. Each side is capped by itself,
  // so a range up to 8192x1080 is asked for 4096x1080.
  constexpr FrameSize largest{4096, 2160};
  std::vector<FrameSize> sizes;
  for (const SizeOffer& offer : sizeOffers(io, fd, fourcc)) {
    if (offer.minWidth == offer.maxWidth && offer.minHeight == offer.maxHeight) {
      sizes.push_back({offer.minWidth, offer.minHeight});
      continue;
    }
    // A range: its ends and the common sizes within it, but no larger
    // than 4K: a range may reach sizes whose buffers fill the memory.
    sizes.push_back(offer.maxWidth > largest.width || offer.maxHeight > largest.height
                        ? chooseFrameSize({offer}, {std::min(offer.maxWidth, largest.width),
                                                    std::min(offer.maxHeight, largest.height)})
                        : FrameSize{offer.maxWidth, offer.maxHeight});
    for (const FrameSize common : commonFrameSizes) {
      // A size comes back unchanged just when it lies in the range and on its steps. With heights
      // from 120 to 1080 by 16, 720 snaps to 728, so 1280x720 is left out.
      if (chooseFrameSize({offer}, common) == common) sizes.push_back(common);
    }
    sizes.push_back({offer.minWidth, offer.minHeight});
  }
  std::vector<SizeOption> options;
  for (const FrameSize& size : sizes) {
    // The same size can come from a range's end and from the common sizes, or from two offers; the
    // first one keeps its place.
    if (std::any_of(options.begin(), options.end(), [&](const SizeOption& o) {
          return o.width == size.width && o.height == size.height;
        }))
      continue;
    SizeOption option{size.width, size.height, {}};
    for (const IntervalOffer& offer :
         intervalOffers(io, fd, fourcc, size.width, size.height)) {
      if (offer.min == offer.max) {
        option.rates.push_back(offer.min.fps());
        continue;
      }
      for (const double rate : commonFrameRates) {
        const Fraction chosen = chooseFrameInterval({offer}, rate);
        // The tolerance absorbs rounding to whole microseconds: 30 fps may come back as
        // 33333/1000000, about 30.0003. The round rate is listed, not the computed one.
        if (std::abs(chosen.fps() - rate) < 0.01) option.rates.push_back(rate);
      }
    }
    // unique() drops just neighbouring duplicates, so the rates must be sorted first.
    std::sort(option.rates.begin(), option.rates.end());
    option.rates.erase(std::unique(option.rates.begin(), option.rates.end()),
                       option.rates.end());
    options.push_back(std::move(option));
  }
  return options;
}

std::vector<PixelFormatOption> nativePixelFormats(V4l2Io& io, int fd) {
  std::vector<PixelFormatOption> formats;
  auto description = zeroed<v4l2_fmtdesc>();
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0;
       io.ioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    // Emulated formats are made by libv4l2 in software and are not the camera's own; formats that
    // cannot be converted to BGR could not be shown.
    if ((description.flags & V4L2_FMT_FLAG_EMULATED) ||
        !canConvertToBgr(description.pixelformat))
      continue;
    formats.push_back({description.pixelformat,
                       fourccText(description.pixelformat) + " (" +
                           fixedText(description.description) + ")"});
  }
  // A single format leaves nothing to choose, so the list is returned empty, as it is when there
  // is none.
  if (formats.size() < 2) formats.clear();
  return formats;
}

}  // namespace quillo::camera
