#pragma once

#include <vector>

#include <QDialog>

#include "platform/camera/camera_service.h"
#include "platform/camera/camera_source.h"

class QComboBox;
class QListWidget;

namespace quillo::camera {

// The sizes and frame rates a camera offers, the current one selected.
// Sizes read "640x480", so typing a size in the list selects it.
class VideoFormatPage final : public QDialog {
 public:
  VideoFormatPage(const QString& camera, std::vector<SizeOption> options,
                  const VideoFormat& current, QWidget* parent = nullptr);
  // The format picked; the current one when nothing is offered.
  VideoFormat chosen() const;

 private:
  void fillRates();

  std::vector<SizeOption> options_;
  VideoFormat current_;
  QListWidget* sizes_;
  QComboBox* rates_;
};

}  // namespace quillo::camera
