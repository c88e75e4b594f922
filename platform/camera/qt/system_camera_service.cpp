/*
 * Takes cameras from listing to running capture, keeping each one's source, settings, renderer and
 * thread together in cameras_, addressed by index. A caller selects cameras, sets their
 * properties, then calls init() and start(); init() fails without a selection and start() fails
 * before init(). Frames go from the source through a CaptureThread to the callback and, when the
 * camera renders, to its PanelRenderer. A thread borrows raw pointers to source and renderer, so
 * it must be stopped before either is replaced or destroyed. exit() drops everything, and the next
 * call that needs the list asks for the sources anew.
 */
#include "platform/camera/qt/system_camera_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include <QApplication>

#include "platform/camera/core/camera_environment.h"
#include "platform/camera/core/file_source.h"
#include "platform/camera/core/v4l2_source.h"
#include "platform/camera/qt/camera_controls_page.h"
#include "platform/camera/qt/video_format_page.h"

namespace quillo::camera {
namespace {

// False without an application object, and also for a plain QCoreApplication or QGuiApplication,
// under which no QWidget can be made.
bool haveWidgets() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

std::vector<std::unique_ptr<CameraSource>> machineCameras() {
  std::vector<std::unique_ptr<CameraSource>> cameras =
      listV4l2Cameras(libv4l2Io());
  // The device filter runs before the files are appended, so it cannot drop a file named in the
  // environment.
  if (const auto devices = cameraDevicesFromEnvironment()) keepOnlyDevices(cameras, *devices);
  for (std::string& path : cameraFilesFromEnvironment())
    cameras.push_back(std::make_unique<FileSource>(std::move(path)));
  return cameras;
}

CameraEntry entryOf(const CameraSource& source) {
  static const std::filesystem::path programFolder = runningProgramFolder();
  CameraEntry entry{source.name(), source.location(), source.problem()};
  // The launchers offer it among the user's files; its name alone would
  // not tell a newcomer what it is.
  if (isDemoClip(entry.location, programFolder))
    entry.note = "the demo clip: red arrows that are marked, beside shapes that are not";
  return entry;
}

}  // namespace

// The chooser needs this, so it is set once the delegated constructor has run. The captured
// pointer stays valid because the std::mutex member keeps the service from being copied or moved.
SystemCameraService::SystemCameraService() : SystemCameraService(machineCameras, {}) {
  choose_ = [this](const std::vector<CameraEntry>& cameras) {
    if (!haveWidgets()) return std::vector<int>{};
    return CameraSelectionDialog::choose(
        cameras, QApplication::activeWindow(),
        {[this] { return relist(); }, {QString::fromUtf8(deviceFolder)}});
  };
}

// Both functions must be callable: list() and selectCamera() call them without testing for an
// empty std::function.
SystemCameraService::SystemCameraService(SourceList list, Chooser choose,
                                         std::chrono::milliseconds stallTime)
    : listSources_(std::move(list)), choose_(std::move(choose)), stallTime_(stallTime) {}

SystemCameraService::~SystemCameraService() { exit(); }

// Asks for the sources once until exit() clears listed_. An empty result counts as listed too, so
// the count then stays 0 until exit().
void SystemCameraService::list() {
  if (listed_) return;
  listed_ = true;
  for (auto& source : listSources_()) {
    Camera camera;
    camera.source = std::move(source);
    cameras_.push_back(std::move(camera));
  }
}

// Lists on demand, so a property can be set before selectCamera(). The pointer goes into cameras_
// and is stale after adopt() or exit().
SystemCameraService::Camera* SystemCameraService::camera(int index) {
  list();
  if (index < 0 || index >= int(cameras_.size())) return nullptr;
  return &cameras_[std::size_t(index)];
}

// Cannot list, being const: before the first listing every index gives null.
const SystemCameraService::Camera* SystemCameraService::camera(int index) const {
  if (index < 0 || index >= int(cameras_.size())) return nullptr;
  return &cameras_[std::size_t(index)];
}

int SystemCameraService::camerasCount() {
  list();
  return int(cameras_.size());
}

int SystemCameraService::selectCamera(const int** indices) {
  list();
  // Capture ends before the chooser opens, since adopt() may replace the sources the threads read
  // from.
  stopAll();
  selected_.clear();
  if (!cameras_.empty()) {
    std::vector<CameraEntry> entries;
    for (const Camera& c : cameras_) entries.push_back(entryOf(*c.source));
    // relist() may run while the chooser is open; it fills relisted_ and leaves cameras_ alone. A
    // new list is adopted even when the user cancels.
    const std::vector<int> chosen = choose_(entries);
    // The indices are into the list the chooser saw last.
    if (relisted_) adopt(std::exchange(relisted_, std::nullopt).value());
    // Checked against the list just adopted: with two cameras, {0, 2} selects only 0.
    for (const int index : chosen)
      if (index >= 0 && index < int(cameras_.size())) selected_.push_back(index);
  }
  // The array belongs to selected_, so the caller may read it only until the next selectCamera()
  // or exit().
  if (indices) *indices = selected_.empty() ? nullptr : selected_.data();
  return int(selected_.size());
}

std::vector<CameraEntry> SystemCameraService::relist() {
  relisted_ = listSources_();
  std::vector<CameraEntry> entries;
  for (const auto& source : *relisted_) entries.push_back(entryOf(*source));
  return entries;
}

// Matches by location and name, not by index. If A and B were listed and B and C come now, B moves
// to index 0 with its settings, panel and renderer, C starts with defaults, and A is destroyed
// with the old vector.
void SystemCameraService::adopt(std::vector<std::unique_ptr<CameraSource>> sources) {
  std::vector<Camera> cameras;
  for (auto& source : sources) {
    Camera camera;
    // A camera listed before keeps what was set for it.
    const auto same = std::find_if(cameras_.begin(), cameras_.end(), [&](const Camera& c) {
      return c.source && c.source->location() == source->location() &&
             c.source->name() == source->name();
    });
    // Moving empties the old entry's source, so a second source with the same location and name
    // finds no match and gets defaults.
    if (same != cameras_.end()) {
      camera = std::move(*same);
      // The old thread holds a raw pointer to the old source, so it goes before that source is
      // replaced.
      camera.thread.reset();
    }
    camera.source = std::move(source);
    cameras.push_back(std::move(camera));
  }
  cameras_ = std::move(cameras);
}

bool SystemCameraService::setProperty(int index, const char* name,
                                      const void* value) {
  Camera* c = camera(index);
  if (c == nullptr || name == nullptr) return false;
  // Values are the caller's temporaries: copy them now.
  const bool enable = std::strcmp(name, "enable") == 0;
  if (enable || std::strcmp(name, "render") == 0) {
    if (value == nullptr) return false;
    // Both switches are read as a 32-bit integer, where any value but 0 means on.
    const bool on = *static_cast<const std::int32_t*>(value) != 0;
    if (enable)
      c->enabled = on;
    else
      c->render = on;
    return true;
  }
  if (std::strcmp(name, "set_video_format") == 0) {
    if (value == nullptr) return false;
    VideoFormat format;
    // value must point to a whole VideoFormat. It is checked before it is stored, so a refused
    // format leaves the earlier choice in place.
    std::memcpy(&format, value, sizeof format);
    if (!validFormat(format)) return false;
    c->choice.format = format;
    return true;
  }
  if (std::strcmp(name, "callback") == 0) {
    // Here value is the function pointer itself, not a pointer to one; null removes the callback.
    // start() passes it on when it makes the thread.
    c->callback = reinterpret_cast<FrameCallbackFn>(const_cast<void*>(value));
    return true;
  }
  if (std::strcmp(name, "window") == 0) {
    if (value == nullptr || !haveWidgets()) return false;
    const WId handle = *static_cast<const WId*>(value);
    QWidget* panel = QWidget::find(handle);
    if (panel == nullptr) return false;
    // A running thread may be using the renderer as its sink, so the panel can change only while
    // capture is stopped. init() or start() makes the renderer for the new panel.
    if (c->thread && c->thread->running()) return false;
    c->renderer.reset();
    c->panel = panel;
    return true;
  }
  return false;
}

bool SystemCameraService::getProperty(int index, const char* name, void* value) {
  Camera* c = camera(index);
  if (c == nullptr || name == nullptr) return false;
  if (std::strcmp(name, "set_video_format") == 0) {
    if (value == nullptr) return false;
    std::memcpy(value, &c->choice.format, sizeof c->choice.format);
    return true;
  }
  const bool videoPage = std::strcmp(name, "video_pp") == 0;
  const bool cameraPage = std::strcmp(name, "camera_pp") == 0;
  // The two pages ignore value and return true even when the user cancels; false means that no
  // page was shown.
  if ((!videoPage && !cameraPage) || !haveWidgets()) return false;

  const QString title = QString::fromStdString(c->source->name()) + "  (" +
                        QString::fromStdString(c->source->location()) + ")";
  if (videoPage) {
    CameraSource* source = c->source.get();
    VideoFormatPage page(
        title, [source](std::uint32_t fourcc) { return source->sizeOptions(fourcc); },
        c->choice.format, source->pixelFormats(), c->choice.pixelFormat, dialogParent(*c));
    if (page.exec() == QDialog::Accepted) {
      chooseVideoFormat(index, page.chosen());
      c->choice.pixelFormat = page.chosenPixelFormat();
    }
    return true;
  }
  // Declared before the page, so it is destroyed after it: the page only gets the raw pointer.
  const std::unique_ptr<CameraControls> controls = c->source->controls();
  CameraControlsPage page(title, controls.get(), dialogParent(*c));
  page.exec();
  return true;
}

QWidget* SystemCameraService::dialogParent(const Camera& c) const {
  if (c.panel) return c.panel->window();
  return QApplication::activeWindow();
}

bool SystemCameraService::chooseVideoFormat(int index, const VideoFormat& format) {
  Camera* c = camera(index);
  if (c == nullptr || !validFormat(format)) return false;
  c->choice.format = format;
  return true;
}

// Does nothing when a renderer exists, so init() and start() can both call it. start() thus covers
// a panel or render switch set after init().
void SystemCameraService::makeRenderer(Camera& c) {
  if (c.render && c.panel && !c.renderer)
    c.renderer = std::make_unique<PanelRenderer>(c.panel, stallTime_);
}

bool SystemCameraService::init() {
  if (selected_.empty()) return false;
  // The panel shows its placeholder from now on, not only once frames come.
  for (const int index : selected_) makeRenderer(cameras_[std::size_t(index)]);
  initialised_ = true;
  return true;
}

bool SystemCameraService::start() {
  if (!initialised_) return false;
  // One camera that fails does not keep the others from starting; it only makes the result false.
  // Cameras that are not enabled do not count.
  bool all = true;
  for (const int index : selected_) {
    Camera& c = cameras_[std::size_t(index)];
    if (!c.enabled) continue;
    if (c.thread && c.thread->running()) continue;
    makeRenderer(c);
    // Decided by the switch, not by the renderer, which may remain from a time when render was on.
    FrameSink* sink = c.render ? c.renderer.get() : nullptr;
    c.thread = std::make_unique<CaptureThread>(
        CaptureThread::Setup{c.source.get(), c.callback, sink, &callbackLock_, {}, {}});
    c.source->setPixelFormat(c.choice.pixelFormat);
    const OpenResult started = c.thread->start(c.choice.format);
    c.problem = started.message;
    if (!started.ok()) all = false;
    // Also while it waits for a camera that is not there yet.
    if (sink && started.status != OpenStatus::Failed) c.renderer->watch();
  }
  return all;
}

// Goes through all cameras, not just the selected ones. Each thread ends before its renderer
// freezes, as freeze() requires, and its failure is copied to problem so that it outlasts the
// thread.
void SystemCameraService::stopAll() {
  for (Camera& c : cameras_) {
    if (!c.thread) continue;
    c.thread->stop();
    const std::string failure = c.thread->failure();
    if (!failure.empty()) c.problem = failure;
    if (c.renderer) c.renderer->freeze();
  }
}

// Leaves initialised_ set, so start() may follow without another init().
bool SystemCameraService::stop() {
  stopAll();
  return initialised_;
}

bool SystemCameraService::exit() {
  stopAll();
  // The threads have ended, so no frame is on its way to a renderer.
  cameras_.clear();
  relisted_.reset();
  selected_.clear();
  listed_ = false;
  initialised_ = false;
  return true;
}

// A failure the thread reports now comes before the message kept from the last start or stop.
std::string SystemCameraService::problem(int index) const {
  const Camera* c = camera(index);
  if (c == nullptr) return {};
  if (c->thread) {
    const std::string failure = c->thread->failure();
    if (!failure.empty()) return failure;
  }
  return c->problem;
}

VideoView* SystemCameraService::view(int index) const {
  const Camera* c = camera(index);
  return c && c->renderer ? c->renderer->view() : nullptr;
}

// Made at the first call and destroyed at normal program end, where the destructor runs exit().
CameraService& systemCameraService() {
  static SystemCameraService service;
  return service;
}

}  // namespace quillo::camera
