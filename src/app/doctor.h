// "vemo-mcp --doctor": a set-up check for the person configuring an
// assistant's host. It looks at everything start-up and the first tool call
// would use (executable, manifest, editor, endpoint), judged for the command
// line it is given, and changes nothing: no editor is started, no manifest
// written, no folder created, no lock taken. The one thing it sends is the
// hello and a ping to a listener of this user, to learn whether it is VEMO.
#pragma once

#include "app/command_line.h"
#include "app/doctor_report.h"

#include <string>

namespace vemo {

// Prints the report (doctor_report.h) to standard output. Returns 0 when the
// set-up is ready, 1 when not. `programName` is argv[0], the fallback for the
// executable path as at start-up; `options` the command line, "--no-start"
// and the hello's arguments included.
int runDoctor(const char* programName, const CommandLineOptions& options);

// The platform's part, found without creating anything.
enum class EndpointPlace {
  Reachable,   // something may listen there: worth opening
  NotMadeYet,  // the folder it lives in is yet to be made, so nobody listens (POSIX)
  Unusable,    // no process could ever listen there (POSIX: folder refused, path too long)
};
// Where the endpoint lives beyond its name (POSIX: the socket it maps to, in
// `facts.endpointPlace`; Windows: nothing), with the reason in
// `facts.listenerDetail` unless it is Reachable.
EndpointPlace locateEndpoint(const std::string& endpoint, DoctorFacts& facts);
// What a host's reduced environment may change: on POSIX the PATH the editor
// is looked for on and the runtime folder, with the step of the rule that
// chose it. Nothing on Windows, where neither comes from the environment.
void gatherEnvironment(DoctorFacts& facts);

}  // namespace vemo
