#pragma once

#include "detect/core/frame_report.h"
#include "detect/core/match_tracker.h"

namespace quillo::detect {

// Gives each match of the frame its track; time: the frame's, in seconds.
void trackMatches(MatchTracker& tracker, FrameReport& report, double time);

}  // namespace quillo::detect
