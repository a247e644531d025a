// The hello: the first message of every editor connection, and the first
// message of the local server, which takes the tool profile from its "args".
#include "bridge/hello.h"

#include "json/json.h"
#include "version/version.h"

namespace vemo {

std::string buildHello(const std::vector<std::string>& args) {
  JsonDocument doc;
  doc.SetObject();
  JsonAllocator& alloc = doc.GetAllocator();
  jsonAddMember(doc, "vemo_bridge", JsonValue(1), alloc);
  jsonAddStringMember(doc, "bridge_version", bridgeVersion(), alloc);
  JsonValue list(rapidjson::kArrayType);
  for (const std::string& arg : args) list.PushBack(jsonMakeString(arg, alloc), alloc);
  jsonAddMember(doc, "args", list, alloc);
  return jsonToString(doc);
}

}  // namespace vemo
