// POSIX text conversion over glibc's iconv, and paths that are their bytes.
#include <errno.h>
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/platform_internal.h"
#include "platform/text.h"

namespace vemo {

namespace {

// iconv_open's failure value, (iconv_t)-1, as the integer it is made from:
// the result is compared as an integer, so no pointer is made out of one.
constexpr std::uintptr_t kIconvOpenFailed = static_cast<std::uintptr_t>(-1);

// One-shot, allocating conversion in the manner of libiconv's function of the
// same name, which glibc lacks: opens its own conversion state (so any thread
// may call it), converts the whole input and stores a malloc'd buffer in
// *resultp (the caller frees it with free()) and its size in *lengthp.
// Returns 0, or -1 with errno set (EILSEQ or EINVAL for ill-formed or cut
// input, EINVAL for an unknown pair, ENOMEM) and nothing to free.
int iconv_string(const char* tocode, const char* fromcode, const char* start, const char* end, char** resultp,
                 size_t* lengthp) {
  iconv_t cd = ::iconv_open(tocode, fromcode);
  if (reinterpret_cast<std::uintptr_t>(cd) == kIconvOpenFailed) return -1;
  struct Closer {
    iconv_t cd;
    ~Closer() { ::iconv_close(cd); }
  } closer{cd};

  const size_t inputSize = static_cast<size_t>(end - start);
  size_t capacity = inputSize < std::numeric_limits<size_t>::max() / 4 - 16 ? inputSize * 2 + 16 : inputSize;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (buffer == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  size_t used = 0;
  char* in = const_cast<char*>(start);
  size_t inLeft = inputSize;
  bool flushing = false;  // after the input: emit any closing shift sequence
  for (;;) {
    char* out = buffer + used;
    size_t outLeft = capacity - used;
    const size_t rc =
        flushing ? ::iconv(cd, nullptr, nullptr, &out, &outLeft) : ::iconv(cd, &in, &inLeft, &out, &outLeft);
    used = static_cast<size_t>(out - buffer);
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno != E2BIG) {
      const int saved = errno;
      std::free(buffer);
      errno = saved;
      return -1;
    }
    if (capacity > std::numeric_limits<size_t>::max() / 2) {
      std::free(buffer);
      errno = ENOMEM;
      return -1;
    }
    char* grown = static_cast<char*>(std::realloc(buffer, capacity * 2));
    if (grown == nullptr) {
      std::free(buffer);
      errno = ENOMEM;
      return -1;
    }
    buffer = grown;
    capacity *= 2;
  }
  *resultp = buffer;
  *lengthp = used;
  return 0;
}

}  // namespace

namespace detail {

int convertBytes(std::string_view source, const char* fromEncoding, const char* toEncoding, std::string& out) {
  char* result = nullptr;
  size_t length = 0;
  const int rc = iconv_string(toEncoding, fromEncoding, source.data(), source.data() + source.size(), &result, &length);
  if (rc < 0) return rc;
  std::unique_ptr<char, decltype(&std::free)> owned(result, &std::free);
  out.assign(result, length);
  return 0;
}

}  // namespace detail

std::string pathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path utf8ToPath(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace vemo
