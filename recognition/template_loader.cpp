#include "recognition/template_loader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "recognition/shape_moments.h"

namespace quillo {
namespace {

TemplateStatus failure(const std::string& path, const std::string& problem) {
  return {false, "The template image \"" + path + "\" " + problem +
                     ". Quillo needs a greyscale silhouette (white on black) named " +
                     kTemplateFileName + " in the folder of the program."};
}

bool hasPictureSignature(std::string_view head) {
  for (const std::string_view magic : {std::string_view("\x89PNG\r\n\x1a\n", 8),
                                       std::string_view("\xff\xd8\xff", 3),
                                       std::string_view("BM", 2)}) {
    if (head.substr(0, magic.size()) == magic) return true;
  }
  return false;
}

}  // namespace

TemplateStatus makeTemplate(const cv::Mat& grey, Template& out) {
  if (grey.empty() || grey.type() != CV_8UC1) return {false, "is not an 8-bit grey image"};
  const std::optional<double> signature = MomentSignature(grey);
  if (!signature) {
    return {false, "has fewer than two silhouette (non-zero) pixels, or all of them lie in one point"};
  }
  out.image = grey.clone();
  out.aspect = static_cast<double>(grey.cols) / static_cast<double>(grey.rows);
  out.signature = *signature;
  out.hu = huMomentsOf(cv::moments(grey));
  return {true, {}};
}

TemplateStatus loadTemplateFile(const std::string& path, Template& out) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return failure(path, "is missing");
  if (std::filesystem::is_directory(status)) return failure(path, "is a folder, not an image file");
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) return failure(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    if (file.peek() == std::ifstream::traits_type::eof()) return failure(path, "is empty (0 bytes)");
    // OpenCV hands a file to whichever decoder claims its first bytes, and
    // some (DICOM's) abort the program on a broken file: let only the
    // decoders of the usual picture formats see it.
    char head[8] = {};
    file.read(head, sizeof head);
    if (!hasPictureSignature(std::string_view(head, std::size_t(file.gcount())))) {
      return failure(path, "is not an image that can be decoded (PNG, JPEG or BMP expected)");
    }
  }
  cv::Mat grey;
  try {
    grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception&) {
    grey.release();
  }
  if (grey.empty()) return failure(path, "is not an image that can be decoded (PNG expected)");
  TemplateStatus made = makeTemplate(grey, out);
  if (!made.ok) return failure(path, made.message);
  return made;
}

std::string executableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return {};
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

TemplateStatus loadTemplateBesideProgram(Template& out) {
  const std::string folder = executableFolder();
  if (folder.empty()) {
    return {false, std::string("The folder of the running program is unknown (/proc/self/exe "
                               "cannot be read), so the template image ") +
                       kTemplateFileName + " cannot be found."};
  }
  return loadTemplateFile(folder + kTemplateFileName, out);
}

}  // namespace quillo
