#pragma once

#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/message_boxes.h"

namespace quillo::testing {

// Message boxes that record what they would show, as "error TEXT" or
// "information TEXT", instead of opening a modal loop: into a list of their
// own, or into one the test keeps of other calls too, with a note the test
// adds to each (what the screen showed at the time, say).
class RecordedBoxes : public MessageBoxes {
 public:
  RecordedBoxes() : log_(shown) {}
  explicit RecordedBoxes(std::vector<std::string>& log, std::function<std::string()> note = {})
      : log_(log), note_(std::move(note)) {}

  void error(const QString& text) override { record("error ", text); }
  void information(const QString& text) override { record("information ", text); }

  std::vector<std::string> shown;  // when no list was given

 private:
  void record(const char* kind, const QString& text) {
    log_.push_back(kind + text.toStdString() + (note_ ? note_() : std::string()));
  }
  std::vector<std::string>& log_;
  std::function<std::string()> note_;
};

}  // namespace quillo::testing
