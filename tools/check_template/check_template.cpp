// Says what a template file holds and at which sizes the program marks a
// red copy of it.
//   check_template <file>
#include <cstdio>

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
  quillo::printTemplateReport(stdout, r);
  return quillo::templateReportStatus(r);
}
