#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace quillo {

// What a template file holds and what the program will match with it.
struct TemplateReport {
  bool loaded = false;
  std::string message;  // why it cannot be used, when not loaded
  cv::Size size;
  double aspect = 0;
  double signature = 0;
  std::vector<std::pair<int, long>> values;  // grey value, pixel count; those present
  // Sizes at which a saturated red copy of the silhouette in a frame is
  // marked, as width ranges (a copy is as tall as the aspect gives).
  std::vector<std::pair<cv::Size, cv::Size>> accepted;
  cv::Size widest;  // the largest copy checked
  std::vector<std::string> warnings;
};

struct Template;

// The sizes at which the program marks a saturated red copy of the
// template's silhouette, widths up to four times its own (and with
// mostPixels a frame of at most that many pixels), as ranges; the largest
// size checked goes to widestChecked.
std::vector<std::pair<cv::Size, cv::Size>> markedSizes(const Template& tmpl, long mostPixels = 0,
                                                       cv::Size* widestChecked = nullptr);

// Loads the template as the program does and puts red copies of it at
// widths up to four times its own (at most 4096, and with mostPixels a
// frame of at most that many pixels) through the program's frame
// processing, to see which are marked.
TemplateReport checkTemplate(const std::string& path, long mostPixels = 0);

// Prints a loaded template's report, a line per figure and per warning.
void printTemplateReport(std::FILE* out, const TemplateReport& report);

// The exit status a report gives: 0, 1 when the template cannot be used,
// 3 when it can but the check warns.
int templateReportStatus(const TemplateReport& report);

}  // namespace quillo
