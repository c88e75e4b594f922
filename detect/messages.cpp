#include "detect/messages.h"

#include <cstdio>

namespace quillo::detect {

void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, message.c_str(), kProgram);
  return 2;
}

}  // namespace quillo::detect
