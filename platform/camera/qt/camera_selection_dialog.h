#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>
#include <QTimer>

class QFileSystemWatcher;
class QListWidget;

namespace quillo::camera {

struct CameraEntry {
  std::string name;
  std::string location;
  std::string problem;    // empty when usable
  std::string note = {};  // what the entry is, where its name does not say
};

// Where the cameras come from while the dialog is open: asked again when
// a folder changes, so cameras plugged in or removed show up at once.
struct CameraListing {
  std::function<std::vector<CameraEntry>()> relist;
  QStringList folders;
};

// Lists every camera, the first usable one selected; several may be
// selected. Cameras that cannot be used are greyed with their reason and
// cannot be selected; OK needs a selected camera. Enter accepts, Escape
// cancels.
class CameraSelectionDialog final : public QDialog {
 public:
  explicit CameraSelectionDialog(const std::vector<CameraEntry>& cameras,
                                 QWidget* parent = nullptr,
                                 CameraListing listing = {});
  // Lists these cameras instead; what the user selected stays selected
  // where it is still listed; before the user chose, the first usable one.
  void setCameras(const std::vector<CameraEntry>& cameras);
  // Indices of the selected cameras in list order; empty when cancelled.
  std::vector<int> selected() const;

  // Shows the dialog modally; no dialog and nothing chosen when the list
  // is empty.
  static std::vector<int> choose(const std::vector<CameraEntry>& cameras,
                                 QWidget* parent = nullptr,
                                 CameraListing listing = {});

 private:
  QListWidget* list_;
  CameraListing listing_;
  QFileSystemWatcher* watcher_ = nullptr;
  // Changes come in bursts (a node, then its permissions): one relist.
  QTimer settle_;
  QTimer recheck_;
  bool userChose_ = false;
  bool relisting_ = false;  // selection changes now are not the user's
};

}  // namespace quillo::camera
