// What the COM guard's tests share across their platform files.
#pragma once

#include <thread>

namespace vemo {

// Runs `body` on a fresh thread, whose apartment state starts clean.
template <typename F>
void onFreshThread(F body) {
  std::thread thread(body);
  thread.join();
}

}  // namespace vemo
