#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quillo::detect {

inline constexpr const char* kProgram = "quillo-detect";

// Where quillo-detect's own messages go: standard error, or after
// quietLibraries() the standard error the program was given.
std::FILE* messageStream();

// "quillo-detect: MESSAGE" on a line of its own.
void say(const std::string& message);

// The same for bad usage, pointing at --help; gives the status, 2.
int usageError(const std::string& message);

// "quillo-detect: WHAT: median M ms, 99% P ms, max X ms (N frames)";
// nothing when there are none. Sorts ms.
void sayMilliseconds(const std::string& what, std::vector<double>& ms);

// OpenCV, libpng, TBB and libv4l2 print lines of their own on descriptor 2,
// some of them with no way to turn that off: --quiet points descriptor 2
// at /dev/null and keeps the one it was for our own messages (and for a
// sanitizer's report). Once, before any library speaks.
void quietLibraries();

}  // namespace quillo::detect
