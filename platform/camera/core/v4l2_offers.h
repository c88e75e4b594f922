#pragma once

#include <cstdint>
#include <vector>

#include "platform/camera/core/camera_source.h"
#include "platform/camera/core/format_choice.h"
#include "platform/camera/core/v4l2_io.h"

namespace quillo::camera {

// What an open V4L2 device offers, as the driver enumerates it.
std::vector<SizeOffer> sizeOffers(V4l2Io& io, int fd, std::uint32_t fourcc);
std::vector<IntervalOffer> intervalOffers(V4l2Io& io, int fd,
                                          std::uint32_t fourcc, int width,
                                          int height);

// The sizes and rates the video page lists: discrete ones as they are,
// ranges as their ends and the common sizes and rates inside them.
std::vector<SizeOption> sizeOptions(V4l2Io& io, int fd, std::uint32_t fourcc);

// The formats the camera itself delivers that we convert; libv4l2's
// emulated ones are left out. Empty when there is no choice.
std::vector<PixelFormatOption> nativePixelFormats(V4l2Io& io, int fd);

}  // namespace quillo::camera
