#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/core/camera_source.h"

namespace quillo::camera {

// The paths in the environment variable, separated by ':', empty entries
// skipped; nothing when the variable is not set.
std::optional<std::vector<std::string>> pathsFromEnvironment(const char* variable);

// QUILLO_CAMERA_DEVICES, when set, names the only camera devices to list;
// set and empty, it lists none.
std::optional<std::vector<std::string>> cameraDevicesFromEnvironment();

// Keeps the cameras whose location is one of the allowed files; a link
// such as /dev/v4l/by-id/... stands for the node it leads to.
void keepOnlyDevices(std::vector<std::unique_ptr<CameraSource>>& cameras,
                     const std::vector<std::string>& allowed);

// Whether path is the demo clip that the build makes and the install puts
// beside the program: <build>/share/quillo/ next to the program's
// <build>/bin/, or <prefix>/share/quillo/ with the program in
// <prefix>/lib/quillo/. Told by the file itself, so a link to it counts and
// a copy elsewhere is just a file.
bool isDemoClip(const std::string& path, const std::filesystem::path& programFolder);

// The folder of the running program; empty when it cannot be told.
std::filesystem::path runningProgramFolder();

}  // namespace quillo::camera
