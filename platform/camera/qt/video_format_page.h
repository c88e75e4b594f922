#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QDialog>

#include "platform/camera/core/camera_service.h"
#include "platform/camera/core/camera_source.h"

class QComboBox;
class QLabel;
class QListWidget;

namespace quillo::camera {

// The sizes and frame rates a camera offers, the current one selected.
// Sizes read "640x480", so typing a size in the list selects it.
// Where the camera offers several pixel formats, they are offered too,
// "Automatic" first.
class VideoFormatPage final : public QDialog {
 public:
  // The sizes offered in a pixel format (0: automatic).
  using SizesFor = std::function<std::vector<SizeOption>(std::uint32_t)>;

  VideoFormatPage(const QString& camera, SizesFor sizesFor,
                  const VideoFormat& current,
                  std::vector<PixelFormatOption> pixelFormats = {},
                  std::uint32_t currentPixelFormat = 0,
                  QWidget* parent = nullptr);
  // What was picked; the current choices where nothing is offered.
  VideoFormat chosen() const;
  std::uint32_t chosenPixelFormat() const;

 private:
  void fillSizes();
  void fillRates();

  SizesFor sizesFor_;
  std::vector<SizeOption> options_;
  VideoFormat current_;
  std::uint32_t currentPixelFormat_;
  QComboBox* pixelFormats_;
  QListWidget* sizes_;
  QComboBox* rates_;
  QLabel* empty_;
  // Says so when the size chosen forces another frame rate.
  QLabel* rateNote_;
};

}  // namespace quillo::camera
