// Says what a template file holds and at which sizes the program marks a
// red copy of it.
//   check_template <file>     (--help: how to use it)
#include <cstdio>
#include <string_view>

#include "recognition/template_report.h"

namespace {

constexpr const char* usage =
    "usage: check_template <template file>\n"
    "Prints the template's size, aspect, signature and grey values, and the\n"
    "sizes at which a saturated red copy of it is marked. Exit status: 0 fine,\n"
    "1 not usable as a template, 2 bad usage, 3 a warning (grey values other than 0 and 255,\n"
    "JPEG, or a copy at its own size would not be marked).\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  // A file whose name starts with '-' is named as ./-name.
  if (argc != 2 || first.starts_with('-')) {
    if (first.starts_with('-') && first != "--help" && first != "-h")
      std::fprintf(stderr, "check_template: unknown option %s\n", argv[1]);
    std::fputs(usage, stderr);
    return 2;
  }
  const quillo::TemplateReport r = quillo::checkTemplate(argv[1]);
  if (!r.loaded) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }
  quillo::printTemplateReport(stdout, r);
  return quillo::templateReportStatus(r);
}
