// Windows: the pipe name is the whole address, and opening it creates nothing.

#include "app/doctor.h"

namespace vemo {

bool locateEndpoint(const std::string&, std::string&, std::string&) { return true; }

}  // namespace vemo
