// The portable half of the child-process harness: the line queue that the
// reader threads fill and the tests drain.
#include "e2e/process.h"

#include <thread>

namespace vemo::e2e {

void LineQueue::append(const char* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_.append(data, size);
  }
  changed_.notify_all();
}

void LineQueue::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::optional<std::string> LineQueue::nextLine(milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  if (outOfStep_) return std::nullopt;
  for (;;) {
    // Only the bytes not scanned before are searched, so a 64 MiB line that
    // arrives in many chunks costs one pass, not one per chunk.
    size_t newline = buffer_.find('\n', consumed_ + scanned_);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(consumed_, newline - consumed_);
      consumed_ = newline + 1;
      scanned_ = 0;
      // Keep the buffer from growing for the whole life of a chatty child.
      if (consumed_ > (1u << 20) && consumed_ * 2 > buffer_.size()) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
      }
      return line;
    }
    scanned_ = buffer_.size() - consumed_;
    if (finished_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: bytes may have arrived together with the time-out.
      if (buffer_.find('\n', consumed_ + scanned_) == std::string::npos) {
        outOfStep_ = true;
        return std::nullopt;
      }
    }
  }
}

bool LineQueue::waitFinished(milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

std::string LineQueue::everything() {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffer_;
}

bool LineQueue::finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

namespace {

std::string withLineFeeds(std::string text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text.resize(out);
  return text;
}

}  // namespace

bool ChildProcess::writeLine(std::string_view line) {
  std::string withNewline;
  withNewline.reserve(line.size() + 1);
  withNewline.append(line);
  withNewline.push_back('\n');
  return writeRaw(withNewline);
}

std::string ChildProcess::stderrText() { return withLineFeeds(err_.everything()); }

bool ChildProcess::waitForStderr(std::string_view text, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stderrText().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline || err_.finished())
      return stderrText().find(text) != std::string::npos;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::string ChildProcess::stderrAtEnd(milliseconds timeout) {
  err_.waitFinished(timeout);
  return stderrText();
}

}  // namespace vemo::e2e
