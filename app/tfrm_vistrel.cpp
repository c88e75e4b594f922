#include "app/tfrm_vistrel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "app/app_icon.h"
#include "app/application.h"
#include "app/message_boxes.h"
#include "app/screen_fit.h"
#include "app/window_gone_watch.h"
#include "capture/capture_control.h"
#include "recognition/entry_points.h"

namespace quillo {
namespace {

constexpr char kEsc = 27;

// The character a key event stands for; ESC also where the platform sends
// the key without its text.
char keyCharacter(const QKeyEvent& event) {
  if (event.key() == Qt::Key_Escape) return kEsc;
  const QString text = event.text();
  if (text.size() == 1 && text[0].unicode() < 128) {
    return static_cast<char>(text[0].unicode());
  }
  return 0;
}

}  // namespace

StartUpSteps StartUpSteps::real() { return {PrepareRecognition}; }

TfrmVistrel::TfrmVistrel(MessageBoxes& boxes, StartUpSteps steps,
                         QWidget* parent)
    : QWidget(parent), boxes_(boxes), steps_(std::move(steps)) {
  setObjectName(QStringLiteral("frmVistrel"));
  setWindowTitle(QStringLiteral("Quillo demo"));
  setWindowIcon(quilloIcon());
  move(288, 124);
  resize(640, 49 + 480);

  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(10);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel2->setFixedHeight(49);

  btSettings = new QPushButton(QStringLiteral("Video settings"), Panel2);
  btSettings->setObjectName(QStringLiteral("btSettings"));
  btSettings->setGeometry(48, 8, 89, 33);
  // Enter on the focused button clicks it, as Space does.
  btSettings->setAutoDefault(true);
  connect(btSettings, &QPushButton::clicked, this,
          &TfrmVistrel::btSettingsClick);

  // Plain widget, no frame: all of it is video.
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setMinimumSize(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel2);
  layout->addWidget(Panel1, 1);

  placeOnScreen();
  btSettings->setFocus();
  // Key preview: the application's filter sees a key before the focused
  // control, whichever it is.
  qApp->installEventFilter(this);
  // Destroyed by the window system: the end, as if the window were closed.
  goneWatch_ = std::make_unique<WindowGoneWatch>(*this, [this] {
    if (!destroyed_) QCoreApplication::quit();
  });
}

TfrmVistrel::~TfrmVistrel() {
  qApp->removeEventFilter(this);
  shutDown();
}

bool TfrmVistrel::FormCreate() {
  if (!OpenCamera(*Panel1)) {
    boxes_.error(QStringLiteral("No camera present!!"));
    exitStatus_ = 0;
    return false;
  }
  boxes_.information(QStringLiteral("Keys: ESC - quit program"));
  const TemplateStatus loaded = steps_.prepareRecognition();
  if (!loaded.ok) {
    // Without a template nothing can be recognised; say so and fail
    // rather than show video that looks as if it were being searched.
    boxes_.error(QString::fromStdString(loaded.message));
    exitStatus_ = 1;
    return false;
  }
  StartCapture();
  return true;
}

void TfrmVistrel::FormDestroy() { CloseCamera(); }

bool TfrmVistrel::FormKeyPress(char key) {
  if (key != kEsc) return false;
  shutDown();
  QCoreApplication::exit(0);
  return true;
}

void TfrmVistrel::btSettingsClick() { ShowCaptureSettings(); }

void TfrmVistrel::shutDown() {
  if (destroyed_) return;
  destroyed_ = true;
  hide();
  // The window must go whatever the handler does, or ESC would leave a
  // hidden window and a running loop.
  try {
    FormDestroy();
  } catch (...) {
    showEscapedError(boxes_);
  }
  destroy(true, true);
}

bool TfrmVistrel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this && !destroyed_) {
    if (FormKeyPress(keyCharacter(*static_cast<QKeyEvent*>(event)))) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmVistrel::placeOnScreen() {
  QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // Before the window manager has framed the window its frame is not known
  // and counts as none.
  const QRect frame = frameGeometry();
  const QRect fitted = fitOnScreen(frame, screen->availableGeometry());
  if (fitted == frame) return;
  const QSize margins = frame.size() - size();
  move(fitted.topLeft());
  resize(fitted.size() - margins);
}

void TfrmVistrel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fitOnceFramed();
}

void TfrmVistrel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  fitOnceFramed();
}

void TfrmVistrel::fitOnceFramed() {
  // Once, when the window manager has put its frame round the shown
  // window (at once or a little later); later moves are the user's.
  if (framedFitDone_ || !isVisible() || frameGeometry() == geometry()) return;
  framedFitDone_ = true;
  placeOnScreen();
}

void TfrmVistrel::closeEvent(QCloseEvent* event) {
  // Only ends the message loop: a close Qt carried out would destroy the
  // native windows under the running capture. The window goes afterwards,
  // by shutDown, like on every other path.
  event->ignore();
  QCoreApplication::quit();
}

}  // namespace quillo
