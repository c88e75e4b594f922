/*
 * Lets the user pick a pixel format, frame size and rate in three linked lists: a new pixel format
 * refills the sizes through fillSizes(), and a new size refills the rates through fillRates(). Row
 * i of sizes_ stands for options_[i], and each lookup by row relies on the two being filled
 * together. current_ keeps the format the page was opened with; it is the target for the nearest
 * match and the answer where nothing is selected. The caller reads the choice back after the
 * dialog is accepted.
 */
#include "platform/camera/qt/video_format_page.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "platform/camera/core/format_choice.h"

namespace quillo::camera {
namespace {

// Four significant digits: 30 reads "30 fps" and 30000/1001 reads "29.97 fps".
QString rateText(double fps) {
  return QObject::tr("%1 fps").arg(fps, 0, 'g', 4);
}

}  // namespace

VideoFormatPage::VideoFormatPage(const QString& camera, SizesFor sizesFor,
                                 const VideoFormat& current,
                                 std::vector<PixelFormatOption> pixelFormats,
                                 std::uint32_t currentPixelFormat,
                                 QWidget* parent)
    : QDialog(parent),
      sizesFor_(std::move(sizesFor)),
      current_(current),
      currentPixelFormat_(currentPixelFormat),
      pixelFormats_(new QComboBox(this)),
      sizes_(new QListWidget(this)),
      rates_(new QComboBox(this)),
      empty_(new QLabel(tr("The camera lists no formats."), this)),
      rateNote_(new QLabel(this)) {
  setObjectName("videoFormatPage");
  setWindowTitle(tr("Video format"));
  setModal(true);

  pixelFormats_->setObjectName("pixelFormatList");
  sizes_->setObjectName("sizeList");
  rates_->setObjectName("rateList");
  rateNote_->setObjectName("rateNote");
  rateNote_->setWordWrap(true);
  rateNote_->hide();
  pixelFormats_->addItem(tr("Automatic"), 0u);
  for (const PixelFormatOption& option : pixelFormats)
    pixelFormats_->addItem(QString::fromStdString(option.name), option.fourcc);
  // findData() gives -1 for a format no longer offered, which falls back to row 0, "Automatic".
  pixelFormats_->setCurrentIndex(
      std::max(0, pixelFormats_->findData(currentPixelFormat)));
  // Filled before the signals are connected, so the lists are built once. With no row selected
  // yet, the size looked for is that of current_.
  fillSizes();
  connect(pixelFormats_, &QComboBox::currentIndexChanged, this,
          [this] { fillSizes(); });
  connect(sizes_, &QListWidget::currentRowChanged, this,
          [this] { fillRates(); });
  connect(sizes_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  // A rate the user picks is no longer one the size forced.
  connect(rates_, &QComboBox::activated, rateNote_, &QWidget::hide);

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* form = new QFormLayout;
  // The hidden box still holds "Automatic"; chosenPixelFormat() recognises this case by the count
  // of its entries.
  if (!pixelFormats.empty()) form->addRow(tr("Pixel format:"), pixelFormats_);
  else pixelFormats_->hide();
  form->addRow(tr("Frame size:"), sizes_);
  form->addRow(tr("Frame rate:"), rates_);
  form->addRow(QString(), rateNote_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(camera, this));
  layout->addWidget(empty_);
  layout->addLayout(form);
  layout->addWidget(
      new QLabel(tr("The format applies when capture starts again."), this));
  layout->addWidget(buttons);
  sizes_->setFocus();
}

void VideoFormatPage::fillSizes() {
  // The size nearest the current one stays selected across pixel formats.
  VideoFormat wanted = current_;
  // Read before options_ is replaced below, while the row still refers to the old sizes.
  const int row = sizes_->currentRow();
  if (row >= 0 && row < int(options_.size()))
    wanted = {options_[std::size_t(row)].width, options_[std::size_t(row)].height,
              current_.fps};
  options_ = sizesFor_(chosenPixelFormat());
  // Clearing and selecting would otherwise call fillRates() through currentRowChanged while the
  // rows and options_ do not match yet. The call at the end makes up for the blocked signal.
  const QSignalBlocker blocker(sizes_);
  sizes_->clear();
  std::vector<SizeOffer> offers;
  for (const SizeOption& option : options_) {
    sizes_->addItem(QString("%1x%2").arg(option.width).arg(option.height));
    offers.push_back(SizeOffer::discrete(option.width, option.height));
  }
  // The camera's own rule, so the page shows the size it would open at.
  const FrameSize nearest = chooseFrameSize(offers, {wanted.width, wanted.height});
  // The first match wins if a size is listed twice. With no match no row is selected, and chosen()
  // then returns current_.
  for (std::size_t i = 0; i < options_.size(); ++i)
    if (options_[i].width == nearest.width && options_[i].height == nearest.height) {
      sizes_->setCurrentRow(int(i));
      break;
    }
  empty_->setVisible(options_.empty());
  fillRates();
}

// Without the first test, accepting a page that offers no pixel formats would reset an earlier
// choice to 0, "Automatic".
std::uint32_t VideoFormatPage::chosenPixelFormat() const {
  // Only "Automatic" listed: the camera offered no choice just now.
  if (pixelFormats_->count() < 2) return currentPixelFormat_;
  return pixelFormats_->currentData().toUInt();
}

// Starts from the rate the page was opened with each time, so a rate picked for one size is not
// carried over to the next.
void VideoFormatPage::fillRates() {
  rates_->clear();
  rateNote_->hide();
  const int row = sizes_->currentRow();
  if (row < 0 || row >= int(options_.size())) return;
  const std::vector<double>& rates = options_[std::size_t(row)].rates;
  for (const double rate : rates) rates_->addItem(rateText(rate), rate);
  // A negative index means there is no rate to select; the note then stays hidden.
  const int best = nearestRate(rates, current_.fps);
  if (best < 0) return;
  rates_->setCurrentIndex(best);
  // Said, not done silently: the size chosen changes the rate too.
  const double given = rates[std::size_t(best)];
  // The tolerance absorbs rounding: 29.97 against 30000/1001 gives no note, while 29.97 against 30
  // differs by 0.03 and does.
  if (std::abs(given - current_.fps) > 0.01) {
    const SizeOption& option = options_[std::size_t(row)];
    rateNote_->setText(tr("The camera offers no %1 at %2x%3: it will run at %4.")
                           .arg(rateText(current_.fps))
                           .arg(option.width)
                           .arg(option.height)
                           .arg(rateText(given)));
    rateNote_->show();
  }
}

// Takes the rate from the item's data, not from its rounded text. A size without rates keeps the
// fps of current_: with 640x480 selected and 30 fps at opening, the result is 640x480 at 30.
VideoFormat VideoFormatPage::chosen() const {
  const int row = sizes_->currentRow();
  if (row < 0 || row >= int(options_.size())) return current_;
  const SizeOption& option = options_[std::size_t(row)];
  VideoFormat format{option.width, option.height, current_.fps};
  if (rates_->currentIndex() >= 0) format.fps = rates_->currentData().toDouble();
  return format;
}

}  // namespace quillo::camera
