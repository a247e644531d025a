// Windows: the pipe name is the whole address, opening it creates nothing,
// and the editor is found through the registry, not the environment.

#include "app/doctor.h"

namespace vemo {

EndpointPlace locateEndpoint(const std::string&, DoctorFacts&) { return EndpointPlace::Reachable; }

void gatherEnvironment(DoctorFacts&) {}

}  // namespace vemo
