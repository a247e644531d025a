// The first line the bridge sends to every editor connection.
#pragma once

#include <string>
#include <vector>

namespace vemo {

// The hello: {"vemo_bridge":1,"bridge_version":...,"args":[...]}.
std::string buildHello(const std::vector<std::string>& args);

}  // namespace vemo
