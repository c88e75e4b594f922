#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QListWidget;

namespace quillo::camera {

struct CameraEntry {
  std::string name;
  std::string location;
  std::string problem;  // empty when usable
};

// Lists every camera, the first usable one selected; several may be
// selected. Cameras that cannot be used are greyed with their reason and
// cannot be selected; OK needs a selected camera. Enter accepts, Escape
// cancels.
class CameraSelectionDialog final : public QDialog {
 public:
  explicit CameraSelectionDialog(const std::vector<CameraEntry>& cameras,
                                 QWidget* parent = nullptr);
  // Indices of the selected cameras in list order; empty when cancelled.
  std::vector<int> selected() const;

  // Shows the dialog modally; no dialog and nothing chosen when the list
  // is empty.
  static std::vector<int> choose(const std::vector<CameraEntry>& cameras,
                                 QWidget* parent = nullptr);

 private:
  QListWidget* list_;
};

}  // namespace quillo::camera
