// Linked only into the shipped programs of a release built against an older C
// library (VEMO_GLIBC_SYSROOT): the two symbols that the toolchain's static
// C++ run-time expects from a newer glibc than the one the programs must run
// on. Anything else missing there fails the link, which is the point.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/random.h>

extern "C" {

// glibc 2.32 tells single-threaded processes so, and GCC 12's headers and
// run-time skip atomic reference counts when it says yes. Here it always says
// "maybe not": every count is atomic, as with the glibc of the floor itself.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the run-time refers to
char __libc_single_threaded = 0;

// glibc 2.36's; the run-time's std::random_device may use it. Neither program
// makes one, but the object that does comes with the string code.
std::uint32_t arc4random() {
  std::uint32_t value = 0;
  for (;;) {
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    if (errno != EINTR) std::abort();
  }
}
}
