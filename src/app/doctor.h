// "vemo-mcp --doctor": a set-up check for the person configuring an
// assistant's host. It looks at everything start-up and the first tool call
// would use (executable, manifest, editor, endpoint) and changes nothing: no
// editor is started, no manifest written, no folder created, no lock taken.
#pragma once

#include <string>

namespace vemo {

// Prints the report (doctor_report.h) to standard output. Returns 0 when the
// set-up is ready, 1 when not. `programName` is argv[0], the fallback for the
// executable path as at start-up.
int runDoctor(const char* programName);

// The platform's part. Where the endpoint lives beyond its name (POSIX: the
// socket it maps to; Windows: nothing), found without creating anything.
// False, with the reason, when nothing can be listening there (POSIX: the
// runtime folder does not exist or is refused), so that no probe is made.
bool locateEndpoint(const std::string& endpoint, std::string& place, std::string& whyNone);

}  // namespace vemo
