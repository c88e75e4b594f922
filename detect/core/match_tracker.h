#pragma once

// Track ids for matches from frame to frame, as a colour-blob camera gives
// its blobs an index and an age: each match is joined to the track whose
// predicted place it lies nearest, per label, one match per track.

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace quillo::detect {

// A track lives on through this many frames without a match; a match that
// comes back within them near where the track was heading keeps its id.
inline constexpr int kTrackMissedFrames = 10;

// What the tracker is told of one match.
struct TrackedShape {
  std::string label;
  cv::Point2d centroid;
  cv::Size size;                    // of its box
  std::optional<double> direction;  // degrees counter-clockwise, 0-360
  double orientation = 0;           // the axis, degrees, 0-180
};

// What it tells back.
struct TrackState {
  long id = 0;                 // from 1, never reused in a run
  long age = 1;                // frames since the track began, this one counted
  cv::Point2d velocity;        // px/s, y down as in the picture
  double turnRate = 0;         // degrees per second, counter-clockwise on screen
};

class MatchTracker {
 public:
  // shapes: the matches of the next frame; time: its time in seconds. Gives
  // one state per shape, in the same order.
  std::vector<TrackState> update(const std::vector<TrackedShape>& shapes, double time);

 private:
  struct Track {
    TrackState state;
    std::string label;
    cv::Point2d centroid;    // where it was last seen
    cv::Size size;
    std::optional<double> angle;   // direction, or the axis when none
    bool byAxis = false;           // angle is an axis (half-turn period)
    double seen = 0;         // time it was last seen
    int missed = 0;          // frames since
    bool moved = false;      // has a measured velocity
    bool turned = false;     // has a measured turn rate
  };
  std::vector<Track> tracks_;
  long nextId_ = 1;
};

}  // namespace quillo::detect
