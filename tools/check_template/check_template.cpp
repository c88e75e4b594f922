// Says what a template file holds and at which sizes the program marks a
// red copy of it.
//   check_template <file>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/check_template/template_report.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check_template <template file>\n");
    return 2;
  }
  const quillo::TemplateReport r = quillo::checkTemplate(argv[1]);
  if (!r.loaded) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }
  std::printf("size:      %d×%d pixels, aspect %.3f\n", r.size.width, r.size.height, r.aspect);
  std::printf("signature: %.1f\n", r.signature);
  // A lossy file holds dozens of values: the two commonest, then the rest.
  std::vector<std::pair<int, long>> values = r.values;
  std::sort(values.begin(), values.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  std::printf("values:   ");
  long others = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values.size() <= 4 || i < 2)
      std::printf(" %d (%ld pixels)", values[i].first, values[i].second);
    else
      others += values[i].second;
  }
  if (others > 0) std::printf(" and %zu other values (%ld pixels)", values.size() - 2, others);
  std::printf("\n");
  if (r.accepted.empty()) {
    std::printf("marked:    at no size up to four times its own\n");
  } else {
    std::printf("marked:    a red copy of");
    const char* separator = " ";
    for (const auto& [from, to] : r.accepted) {
      std::printf("%s%d×%d to %d×%d", separator, from.width, from.height, to.width, to.height);
      separator = ", ";
    }
    std::printf(" pixels\n");
  }
  for (const std::string& warning : r.warnings) std::printf("warning:   %s\n", warning.c_str());
  return r.warnings.empty() ? 0 : 3;
}
