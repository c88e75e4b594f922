#include "detect/core/match_tracker.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quillo::detect {
namespace {

// How much a new measure counts in the velocity and the turn rate: enough
// to follow a turn within a few frames, little enough to calm a jittery
// centroid.
constexpr double kSmoothing = 0.5;

// Turn from a to b in (-period/2, period/2].
double turnFrom(double a, double b, double period) {
  double d = std::fmod(b - a, period);
  if (d <= -period / 2) d += period;
  if (d > period / 2) d -= period;
  return d;
}

// How far from its predicted place a track still takes a match: about its
// own size, more for each frame it went unseen, since the prediction
// drifts.
double reach(cv::Size size, int missed) {
  const double side = std::max({size.width, size.height, 8});
  return side * (0.75 + 0.25 * missed);
}

}  // namespace

std::vector<TrackState> MatchTracker::update(const std::vector<TrackedShape>& shapes, double time) {
  // Tracks age by frames, seen or not.
  for (Track& track : tracks_) ++track.state.age;

  // Every pair within reach, cheapest first: distance to the prediction in
  // units of reach, a turned-round direction costing as much as half a reach.
  std::vector<std::tuple<double, std::size_t, std::size_t>> pairs;
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    const Track& track = tracks_[t];
    const double ahead = std::max(0.0, time - track.seen);
    const cv::Point2d predicted = track.centroid + track.state.velocity * ahead;
    const double limit = reach(track.size, track.missed);
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      const TrackedShape& shape = shapes[s];
      if (shape.label != track.label) continue;
      const double distance = cv::norm(shape.centroid - predicted);
      if (distance > limit) continue;
      double cost = distance / limit;
      if (track.angle) {
        const bool axis = track.byAxis || !shape.direction;
        const double angle = axis ? shape.orientation : *shape.direction;
        const double expected = *track.angle + track.state.turnRate * ahead;
        cost += 0.5 * std::abs(turnFrom(expected, angle, axis ? 180.0 : 360.0)) / (axis ? 90.0 : 180.0);
      }
      pairs.emplace_back(cost, t, s);
    }
  }
  std::sort(pairs.begin(), pairs.end());

  std::vector<TrackState> states(shapes.size());
  std::vector<bool> shapeTaken(shapes.size(), false), trackTaken(tracks_.size(), false);
  for (const auto& [cost, t, s] : pairs) {
    if (trackTaken[t] || shapeTaken[s]) continue;
    trackTaken[t] = shapeTaken[s] = true;
    Track& track = tracks_[t];
    const TrackedShape& shape = shapes[s];
    const double dt = time - track.seen;
    if (dt > 0) {
      const cv::Point2d velocity = (shape.centroid - track.centroid) / dt;
      track.state.velocity = track.moved ? kSmoothing * velocity + (1 - kSmoothing) * track.state.velocity
                                         : velocity;
      track.moved = true;
      const bool axis = !shape.direction;
      const double angle = axis ? shape.orientation : *shape.direction;
      if (track.angle && axis == track.byAxis) {
        const double rate = turnFrom(*track.angle, angle, axis ? 180.0 : 360.0) / dt;
        track.state.turnRate = track.turned ? kSmoothing * rate + (1 - kSmoothing) * track.state.turnRate : rate;
        track.turned = true;
      }
      track.angle = angle;
      track.byAxis = axis;
    }
    track.centroid = shape.centroid;
    track.size = shape.size;
    track.seen = time;
    track.missed = 0;
    states[s] = track.state;
  }

  // Tracks gone too long end.
  for (std::size_t t = 0; t < trackTaken.size(); ++t)
    if (!trackTaken[t]) ++tracks_[t].missed;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    if (shapeTaken[s]) continue;
    Track track;
    track.state.id = nextId_++;
    track.label = shapes[s].label;
    track.centroid = shapes[s].centroid;
    track.size = shapes[s].size;
    track.byAxis = !shapes[s].direction;
    track.angle = shapes[s].direction ? *shapes[s].direction : shapes[s].orientation;
    track.seen = time;
    states[s] = track.state;
    tracks_.push_back(std::move(track));
  }
  std::erase_if(tracks_, [](const Track& t) { return t.missed > kTrackMissedFrames; });
  return states;
}

}  // namespace quillo::detect
