#pragma once

#include <string>

namespace quillo::detect {

inline constexpr const char* kProgram = "quillo-detect";

// "quillo-detect: MESSAGE" on stderr.
void say(const std::string& message);

// The same for bad usage, pointing at --help; gives the status, 2.
int usageError(const std::string& message);

}  // namespace quillo::detect
