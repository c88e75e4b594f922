#pragma once

#include <cstdio>
#include <string>

namespace quillo::detect {

// Where quillo-detect's own messages go: standard error, or after
// quietLibraries() the standard error the program was given.
std::FILE* messageStream();

// "quillo-detect: MESSAGE" on a line of its own.
void say(const std::string& message);

// OpenCV, libpng, TBB and libv4l2 print lines of their own on descriptor 2,
// some of them with no way to turn that off: --quiet points descriptor 2
// at /dev/null and keeps the one it was for our own messages (and for a
// sanitizer's report). Once, before any library speaks.
void quietLibraries();

}  // namespace quillo::detect
