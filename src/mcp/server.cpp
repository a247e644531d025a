// Message intake, the reply writers, the dispatch table and the bookkeeping of
// tool calls in flight. Handlers report errors by throwing; the one guard in
// handleMessage turns every exception into the error reply.
#include "mcp/server.h"

#include "mcp/handlers.h"
#include "mcp/methods.h"
#include "mcp/session.h"
#include "wire/message_head.h"

#include <charconv>
#include <string>
#include <utility>

namespace vemo {

namespace {

using namespace handlers;

bool isValidId(const JsonValue& id) { return id.IsString() || jsonIsInteger(id); }

MCPToolResult internalErrorResult(std::string text) {
  MCPToolResult result;
  result.content.push_back(textContent(std::move(text)));
  result.isError = true;
  return result;
}

// The handler of each method, in the order of kEngineMethods.
constexpr Handler kHandlers[] = {
#define VEMO_METHOD(name, handler, answer, listing) handler,
#include "mcp/methods.def"
};

const JsonValue kNullId;
const JsonValue kEmptyParams(rapidjson::kObjectType);

}  // namespace

std::string makeTooLongReply(const MessageHead& head) {
  JsonDocument id;
  if (head.hasMethod && !head.id.empty()) jsonParse(id, head.id);
  // Only an id the engine itself would echo: a string or an integer.
  if (!id.IsString() && !jsonIsInteger(id)) id.SetNull();
  return makeErrorReply(id, kInvalidRequest, "Message too long");
}

JsonParseStatus parseForIntake(JsonDocument& doc, std::string_view text) {
  // Reading stops at the nesting limit: a line of a million nested arrays
  // costs the memory of 64 levels, not a document of a million.
  return jsonParseMessage(doc, text, maxMessageNesting);
}

IntakeVerdict checkIntake(JsonDocument& doc, std::string_view text) {
  return judgeIntake(doc, parseForIntake(doc, text), text);
}

IntakeVerdict judgeIntake(const JsonDocument& doc, JsonParseStatus status, std::string_view text) {
  switch (status) {
    case JsonParseStatus::Malformed:
      return {makeErrorReply(kNullId, kParseError, "Parse error"), false};
    case JsonParseStatus::TooDeep:
      return {makeErrorReply(kNullId, kInvalidRequest, "Message nested too deeply"), false};
    case JsonParseStatus::TooLarge:
      return {makeTooLongReply(readMessageHead(text)), false};
    case JsonParseStatus::Parsed:
      break;
  }
  if (!doc.IsObject()) return {makeErrorReply(kNullId, kInvalidRequest, "Invalid request"), false};
  const JsonValue* id = jsonFindMember(&doc, "id");
  const JsonValue* method = jsonFindMember(&doc, "method");
  if (method == nullptr) return {};  // a response or other non-request: we never ask anything
  const bool idValid = id == nullptr || isValidId(*id);
  if (jsonMemberString(&doc, "jsonrpc") != "2.0" || !method->IsString() || !idValid) {
    return {makeErrorReply(id != nullptr && idValid ? *id : kNullId, kInvalidRequest, "Invalid request"), false};
  }
  const JsonValue* params = jsonFindMember(&doc, "params");
  if (params != nullptr && !params->IsObject()) {
    // A notification has nobody to tell.
    if (id == nullptr) return {};
    return {makeErrorReply(*id, kInvalidParams, "params must be an object"), false};
  }
  return {"", true};
}

namespace {

void appendResultHead(std::string& out, const JsonValue& id) {
  out.append(R"({"jsonrpc":"2.0","id":)");
  jsonAppend(out, id);
  out.append(R"(,"result":)");
}

}  // namespace

std::string makeResultReply(const JsonValue& id, const JsonValue& result) {
  std::string out;
  out.reserve(256);
  appendResultHead(out, id);
  jsonAppend(out, result);
  out.push_back('}');
  return out;
}

std::string makeResultReply(const JsonValue& id, std::string_view resultText) {
  std::string out;
  // The id is short in practice; the result's text is copied exactly once.
  out.reserve(resultText.size() + 64);
  appendResultHead(out, id);
  out.append(resultText);
  out.push_back('}');
  return out;
}

namespace {

// The same reply for an id already in its compact text.
std::string makeResultReplyForIdText(std::string_view idText, std::string_view resultText) {
  constexpr std::string_view head = R"({"jsonrpc":"2.0","id":)";
  constexpr std::string_view middle = R"(,"result":)";
  std::string out;
  // The closing brace, and a byte to spare for the newline the line leaves with.
  out.reserve(head.size() + idText.size() + middle.size() + resultText.size() + 2);
  out.append(head).append(idText).append(middle).append(resultText).push_back('}');
  return out;
}

}  // namespace

std::string makeErrorReply(const JsonValue& id, int16_t code, std::string_view message, const JsonValue* data) {
  const std::string clean = sanitizeUtf8(message);
  std::string out;
  out.reserve(256);
  out.append(R"({"jsonrpc":"2.0","id":)");
  jsonAppend(out, id);
  out.append(R"(,"error":{"code":)");
  out.append(std::to_string(code));
  out.append(R"(,"message":)");
  jsonAppend(out, JsonValue(rapidjson::StringRef(clean.data(), clean.size())));
  if (data != nullptr) {
    out.append(R"(,"data":)");
    jsonAppend(out, *data);
  }
  out.append("}}");
  return out;
}

MCPServer::MCPServer(IMessageChannel& channel, IMCPToolProvider& provider, MCPServerInfo info)
    : channel_(channel), provider_(provider), info_(std::move(info)), link_(std::make_shared<MCPToolCall::Link>()) {
  link_->server = this;
}

MCPServer::~MCPServer() {
  // Calls still held by a provider complete silently from now on.
  link_->server = nullptr;
}

void MCPServer::handleMessage(std::string_view text) {
  JsonDocument doc;
  const JsonParseStatus status = parseForIntake(doc, text);
  handleParsed(text, doc, status);
}

void MCPServer::handleParsed(std::string_view text, const JsonDocument& doc, JsonParseStatus status) {
  const bool first = !firstMessageSeen_;
  firstMessageSeen_ = true;

  IntakeVerdict verdict = judgeIntake(doc, status, text);
  // Only an object can be the hello, so the verdict on the object's members
  // waits until the hello has had its chance.
  if (first && jsonFindMember(&doc, "vemo_bridge") != nullptr) {
    std::vector<std::string> args;
    const JsonValue* list = jsonFindMember(&doc, "args");
    if (list != nullptr && list->IsArray()) {
      for (const auto& arg : list->GetArray()) {
        if (arg.IsString()) args.emplace_back(jsonStringView(arg));
      }
    }
    helloArgs_ = std::move(args);
    return;
  }
  if (!verdict.refusal.empty()) channel_.send(std::move(verdict.refusal));
  if (!verdict.isMessage) return;

  const JsonValue* id = jsonFindMember(&doc, "id");
  const JsonValue* method = jsonFindMember(&doc, "method");
  const JsonValue* params = jsonFindMember(&doc, "params");
  const std::string_view name = jsonStringView(*method);
  if (id == nullptr) {
    handleNotification(name, params);
    return;
  }
  answerRequest(*id, name, params);
}

void MCPServer::handleRequest(std::string_view text, const ReadRequest& request) {
  const EngineMethod* known = findEngineMethod(request.method);
  // Only a parse can tell the hello, and a tool call keeps its id beyond the
  // line, which the id read here refers to.
  if (!firstMessageSeen_ || (known != nullptr && known->answer == MethodAnswer::Later)) {
    handleMessage(text);
    return;
  }
  const std::string_view idText = request.idText;
  JsonValue id;
  if (!idText.empty() && idText.front() == '"') {
    id.SetString(rapidjson::StringRef(idText.data() + 1, static_cast<rapidjson::SizeType>(idText.size() - 2)));
  } else {
    int64_t number = 0;
    const char* const end = idText.data() + idText.size();
    const auto [stop, error] = std::from_chars(idText.data(), end, number);
    if (error != std::errc() || stop != end) {
      handleMessage(text);
      return;
    }
    id.SetInt64(number);
  }
  answerRequest(id, request.method, request.emptyParams ? &kEmptyParams : nullptr, idText);
}

void MCPServer::answerRequest(const JsonValue& id, std::string_view method, const JsonValue* params,
                              std::string_view idText) {
  try {
    dispatchRequest(id, method, params, idText);
  } catch (const RequestError& e) {
    channel_.send(
        makeErrorReply(id, e.code, e.message(), e.data ? static_cast<const JsonValue*>(e.data.get()) : nullptr));
  } catch (const std::exception& e) {
    channel_.send(makeErrorReply(id, kInternalError, std::string("Internal error: ") + e.what()));
  }
}

void MCPServer::dispatchRequest(const JsonValue& id, std::string_view method, const JsonValue* params,
                                std::string_view idText) {
  const bool perRequestMode = readRequestMeta(params);

  const EngineMethod* known = findEngineMethod(method);
  if (known == nullptr) throw RequestError(kMethodNotFound, "Method not found: " + std::string(method));
  if (known->answer == MethodAnswer::Later) {
    startToolCall(id, params, perRequestMode);
    return;
  }
  const Handler handler = kHandlers[known - kEngineMethods];

  const auto resultText = [&] {
    JsonDocument reply;
    auto& alloc = reply.GetAllocator();
    JsonValue result(rapidjson::kObjectType);
    handler(Context{info_, provider_, helloArgs_, perRequestMode}, params, result, alloc);
    finishResult(result, method, perRequestMode, info_, alloc);
    std::string text;
    jsonAppend(text, result);
    return text;
  };
  // The id as its line wrote it, when the line was read for it: that text is
  // what writing the id again would give.
  const auto reply = [&](std::string_view result) {
    return idText.empty() ? makeResultReply(id, result) : makeResultReplyForIdText(idText, result);
  };
  if (known->answer == MethodAnswer::Each) {
    channel_.send(reply(resultText()));
    return;
  }
  std::optional<std::string>& cached = fixedResults_[2 * static_cast<size_t>(known - kEngineMethods) + perRequestMode];
  // A handler that throws leaves nothing behind: the next request tries again.
  if (!cached) cached = resultText();
  channel_.send(reply(*cached));
}

void MCPServer::startToolCall(const JsonValue& id, const JsonValue* params, bool perRequestMode) {
  const JsonValue* name = jsonFindMember(params, "name");
  if (name == nullptr || !name->IsString()) throw RequestError(kInvalidParams, "name must be a string");
  const std::string_view toolName = jsonStringView(*name);
  if (!provider_.hasTool(toolName)) throw RequestError(kInvalidParams, "Unknown tool: " + std::string(toolName));
  const JsonValue* args = jsonFindMember(params, "arguments");
  if (args != nullptr && !args->IsObject()) throw RequestError(kInvalidParams, "arguments must be an object");

  auto call = std::make_shared<MCPToolCall>();
  call->idKey = jsonToString(id);
  // Dropping the new call here sends nothing: its link is still empty.
  if (callsInFlight_.count(call->idKey) != 0) throw RequestError(kInvalidRequest, "Duplicate request id");

  call->link = link_;
  call->id.CopyFrom(id, call->id.GetAllocator());
  call->toolName = std::string(toolName);
  call->perRequestMode = perRequestMode;
  if (args != nullptr) {
    call->arguments.CopyFrom(*args, call->arguments.GetAllocator());
  } else {
    call->arguments.SetObject();
  }
  const JsonValue* token = jsonFindMember(jsonFindMember(params, "_meta"), "progressToken");
  if (token != nullptr && isValidId(*token)) call->progressToken.CopyFrom(*token, call->progressToken.GetAllocator());

  callsInFlight_.emplace(call->idKey, call);
  try {
    provider_.callTool(call);
  } catch (const std::exception& e) {
    // A failing tool is a result, not a JSON-RPC error.
    if (!call->completed) call->complete(internalErrorResult(std::string("Internal error: ") + e.what()));
  }
  // If the provider neither completed nor kept the call, this was the last
  // pointer and the call answers with the abandonment result.
  call.reset();
}

void MCPServer::finishToolCall(MCPToolCall& call, MCPToolResult result) {
  callsInFlight_.erase(call.idKey);
  if (call.cancelled) return;

  JsonDocument reply;
  auto& alloc = reply.GetAllocator();
  JsonValue json;
  try {
    json = toolResultJson(result, alloc);
  } catch (const std::exception& e) {
    channel_.send(makeErrorReply(call.id, kInternalError, e.what()));
    return;
  }
  if (call.perRequestMode) appendPerRequestMeta(json, info_, alloc);
  channel_.send(makeResultReply(call.id, json));
}

void MCPServer::handleNotification(std::string_view method, const JsonValue* params) {
  if (method != "notifications/cancelled") return;
  const JsonValue* requestId = jsonFindMember(params, "requestId");
  if (requestId == nullptr || !isValidId(*requestId)) return;
  const auto entry = callsInFlight_.find(jsonToString(*requestId));
  if (entry == callsInFlight_.end()) return;
  // Held until the hook has run: the hook may complete or release the call.
  const std::shared_ptr<MCPToolCall> call = entry->second.lock();
  if (!call) return;
  call->cancelled = true;
  if (call->onCancel) {
    std::function<void()> hook = std::move(call->onCancel);
    call->onCancel = nullptr;
    hook();
  }
}

}  // namespace vemo
