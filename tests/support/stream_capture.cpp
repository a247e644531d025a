#include "support/stream_capture.h"

#include <stdexcept>

#include "support/unique_name.h"

namespace vemo::testing {

StreamCapture::StreamCapture(int fd, LineEnds lineEnds) : fd_(fd) {
  path_ = std::filesystem::temp_directory_path() / (uniqueName("vemo-capture") + "-" + std::to_string(fd) + ".txt");
  std::fflush(nullptr);
  saved_ = capture_detail::duplicate(fd_);
  file_ = std::fopen(path_.string().c_str(), "w+b");
  if (saved_ < 0 || file_ == nullptr) throw std::runtime_error("cannot capture a descriptor");
  capture_detail::redirect(capture_detail::descriptorOf(file_), fd_);
  if (lineEnds == LineEnds::AsConsole) capture_detail::translateAsConsole(fd_);
}

StreamCapture::~StreamCapture() {
  restore();
  std::fclose(file_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::string StreamCapture::text() {
  std::fflush(nullptr);
  // Read through a description of its own: the captured descriptor shares
  // file_'s offset, so moving that offset to read would make a write from
  // another thread land over bytes already captured.
  std::string bytes;
  std::FILE* reader = std::fopen(path_.string().c_str(), "rb");
  if (reader == nullptr) throw std::runtime_error("cannot read a capture");
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, reader)) > 0) bytes.append(buffer, got);
  std::fclose(reader);
  return bytes;
}

std::string StreamCapture::finish() {
  restore();
  return text();
}

void StreamCapture::restore() {
  if (saved_ < 0) return;
  std::fflush(nullptr);
  capture_detail::redirect(saved_, fd_);
  capture_detail::close(saved_);
  saved_ = -1;
}

}  // namespace vemo::testing
