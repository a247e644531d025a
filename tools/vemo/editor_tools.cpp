// The reference editor's tool implementations.
#include "editor_tools.h"

#include <algorithm>

#include "json/json.h"
#include "mcp/descriptors.h"
#include "mcp/server.h"
#include "mcp/session.h"
#include "png.h"

namespace vemo::editor {
namespace {

// A tool that cannot do what was asked throws this; callTool turns it into
// the makeToolError result, the one place where failures become results.
struct ToolFailure {
  // Converted to int32 when callTool builds the error result.
  ToolErrorCode code;
  std::string message;
  // May be empty when a failure gives no hint.
  std::string hint;
};

// Never returns. When thrown inside withDocuments, the lock_guard releases the store's mutex as
// the exception unwinds, and callTool catches it.
[[noreturn]] void fail(ToolErrorCode code, std::string message, std::string hint = {}) {
  throw ToolFailure{code, std::move(message), std::move(hint)};
}

// --- reading arguments ------------------------------------------------------

std::string stringArg(const JsonValue& args, std::string_view name, std::string_view fallback) {
  // An absent member gives the fallback. A member that is present but not a string fails instead
  // of falling back.
  const JsonValue* value = jsonFindMember(&args, name);
  if (value == nullptr) return std::string(fallback);
  if (!value->IsString()) fail(ToolErrorCode::INVALID_ARGUMENT, std::string(name) + " must be a string");
  return std::string(jsonStringView(*value));
}

// Fractions, integers beyond int64 and values outside [min, max] all give the same message. For
// example, width 0 against the range 1 to 64 reads "width must be an integer from 1 to 64".
int64_t intArg(const JsonValue& args, std::string_view name, int64_t fallback, int64_t min, int64_t max) {
  const JsonValue* value = jsonFindMember(&args, name);
  if (value == nullptr) return fallback;
  if (!jsonIsInteger(*value) || !value->IsInt64() || value->GetInt64() < min || value->GetInt64() > max) {
    fail(ToolErrorCode::INVALID_ARGUMENT,
         std::string(name) + " must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value->GetInt64();
}

// The fallback is used only when the member is missing; the string "true", for instance, fails.
bool boolArg(const JsonValue& args, std::string_view name, bool fallback) {
  const JsonValue* value = jsonFindMember(&args, name);
  if (value == nullptr) return fallback;
  if (!value->IsBool()) fail(ToolErrorCode::INVALID_ARGUMENT, std::string(name) + " must be true or false");
  return value->GetBool();
}

// The fallback text goes through the same parse. setPixels passes an empty fallback, so a missing
// colour fails like a malformed one.
Rgba colorArg(const JsonValue& args, std::string_view name, std::string_view fallback) {
  const std::string text = stringArg(args, name, fallback);
  const std::optional<Rgba> color = parseColor(text);
  if (!color) fail(ToolErrorCode::INVALID_ARGUMENT, std::string(name) + " must be #RRGGBB or #RRGGBBAA");
  return *color;
}

// Requires exactly two elements, each an integer that fits int64.
Point pointOf(const JsonValue& value, std::string_view what) {
  if (!value.IsArray() || value.Size() != 2 || !jsonIsInteger(value[0]) || !jsonIsInteger(value[1]) ||
      !value[0].IsInt64() || !value[1].IsInt64()) {
    fail(ToolErrorCode::INVALID_ARGUMENT, std::string(what) + " must be [x, y] with two integers");
  }
  return Point{value[0].GetInt64(), value[1].GetInt64()};
}

// --- results -----------------------------------------------------------------

MCPToolResult textResult(std::string text, std::string structured = {}) {
  // One text item, plus the structured JSON text when one is given.
  MCPToolResult result;
  result.content.push_back(textContent(std::move(text)));
  result.structuredContent = std::move(structured);
  return result;
}

MCPContentItem pngContent(const Canvas& canvas) {
  MCPContentItem item;
  item.kind = MCPContentKind::Image;
  item.mimeType = "image/png";
  // The canvas's RGBA rows are PNG-encoded, then base64-encoded into an image content item.
  item.data = base64Encode(encodePng(canvas.width(), canvas.height(), canvas.rgba()));
  return item;
}

// Builds a small JSON object from (name, value) pairs with the project's writer.
class ObjectBuilder {
 public:
  // Each adder returns the builder, so calls chain and end with str().
  ObjectBuilder() { doc_.SetObject(); }
  ObjectBuilder& text(std::string_view name, std::string_view value) {
    jsonAddStringMember(doc_, name, value, doc_.GetAllocator());
    return *this;
  }
  template <typename T>
  ObjectBuilder& value(std::string_view name, T v) {
    jsonAddMember(doc_, name, JsonValue(v), doc_.GetAllocator());
    return *this;
  }
  ObjectBuilder& json(std::string_view name, JsonValue& v) {
    jsonAddMember(doc_, name, v, doc_.GetAllocator());
    return *this;
  }
  JsonAllocator& allocator() { return doc_.GetAllocator(); }
  std::string str() const { return jsonToString(doc_); }

 private:
  JsonDocument doc_;
};

// --- the tools ----------------------------------------------------------------

MCPToolResult help(const MCPManifest& manifest, const JsonValue& args) {
  // As the bridge does: a topic that is not a string means the default topic.
  const JsonValue* topicValue = jsonFindMember(&args, "topic");
  const std::string topic = topicValue != nullptr && topicValue->IsString() ? std::string(jsonStringView(*topicValue))
                                                                            : std::string("overview");
  std::string text;
  // The fonts topic comes from fontsHelpText, not from the manifest.
  if (topic == "fonts") {
    text = fontsHelpText();
  } else {
    const MCPResourceDescriptor* found = findHelpResource(manifest, topic);
    // The topic comes from the caller, so the message is passed through sanitizeUtf8.
    if (found == nullptr) fail(ToolErrorCode::INVALID_ARGUMENT, sanitizeUtf8("Unknown help topic " + topic));
    text = found->text;
  }
  // The structured form repeats the topic and the text and adds ok: true.
  std::string structured = ObjectBuilder().text("topic", topic).text("text", text).value("ok", true).str();
  return textResult(std::move(text), std::move(structured));
}

// The length of the reply line the engine will send for this result: the
// same functions the engine uses, on a copy.
size_t replyLength(const MCPToolCall& call, const MCPServerInfo& info, const MCPToolResult& result) {
  MCPToolResult copy = result;
  JsonDocument doc;
  JsonValue json = toolResultJson(copy, doc.GetAllocator());
  finishResult(json, "tools/call", call.perRequestMode, info, doc.GetAllocator());
  // This measures the whole reply line for this call's id, so the same text gives a different base
  // when the ids differ in length.
  return makeResultReply(call.id, json).size();
}

MCPToolResult echo(const MCPManifest& manifest, const MCPToolCall& call) {
  const JsonValue& args = call.arguments;
  const JsonValue* textValue = jsonFindMember(&args, "text");
  // text is required; a missing or non-string value fails.
  if (textValue == nullptr || !textValue->IsString()) fail(ToolErrorCode::INVALID_ARGUMENT, "text must be a string");
  const std::string text(jsonStringView(*textValue));
  // Without reply_bytes, echo answers with the text and a structured object holding only that
  // text.
  if (jsonFindMember(&args, "reply_bytes") == nullptr) {
    return textResult(text, ObjectBuilder().text("text", text).str());
  }
  // Tests of the 64 MiB line limit need a reply line of an exact size: the
  // echoed text stays as it is and a "padding" member of 'x's makes up the
  // difference. A size below the smallest possible reply gives that smallest reply.
  const auto wanted = static_cast<uint64_t>(intArg(args, "reply_bytes", 0, 0, maxReplyBytes));
  // The empty padding is added last, so the last two characters of the structured text are its
  // closing quote and the object's brace.
  MCPToolResult result = textResult(text, ObjectBuilder().text("text", text).text("padding", "").str());
  const size_t base = replyLength(call, manifest.server, result);
  // When wanted is at or below base, the smallest reply is returned unchanged.
  if (wanted > base) {
    // The 'x's go between the quotes of the empty "padding" at the end of
    // the text, which is far cheaper than running megabytes of padding
    // through the JSON writer.
    std::string& structured = result.structuredContent;
    // The 'x's go in before the final quote and brace, and each adds exactly one byte. With a base
    // of 300 and wanted of 1000, 700 are added.
    structured.insert(structured.size() - 2, static_cast<size_t>(wanted - base), 'x');
  }
  return result;
}

// An empty or absent document argument means the active one: NO_DOCUMENT if the active id names
// nothing, UNKNOWN_DOC for an unknown explicit id. The reference is used only while withDocuments
// holds the lock.
IconDocument& documentFor(DocumentStore::View& view, const JsonValue& args) {
  const std::string id = stringArg(args, "document", "");
  if (id.empty()) {
    const auto active = view.documents.find(view.activeId);
    if (active == view.documents.end())
      fail(ToolErrorCode::NO_DOCUMENT, "no document is open", "Call new_document first.");
    return active->second;
  }
  const auto found = view.documents.find(id);
  if (found == view.documents.end()) {
    fail(ToolErrorCode::UNKNOWN_DOC, sanitizeUtf8("no open document has the id " + id),
         "get_editor_state lists the open documents.");
  }
  return found->second;
}

// Saves a copy of the canvas before a change, drops the oldest copy once there are more than
// historyLimit, and marks the document modified.
void remember(IconDocument& doc) {
  doc.history.push_back(doc.canvas);
  if (doc.history.size() > DocumentStore::historyLimit) doc.history.erase(doc.history.begin());
  doc.modified = true;
}

// Previews are enlarged so that single pixels can be seen, up to about 512
// pixels a side; the largest document (1024 x 1024) is shown as it is, within
// maxPreviewPixels.
Canvas previewOf(const Canvas& canvas) {
  // 512 / side gives the factor: side 32 gives 16, clamped to 4; side 200 gives 2; side 1024 gives
  // 0, clamped to 1.
  const uint32_t side = std::max(canvas.width(), canvas.height());
  return canvas.scaled(std::clamp<uint32_t>(512 / side, 1, 4), false);
}

MCPToolResult editorState(DocumentStore& store) {
  // The whole listing is built under one lock, so it is a consistent snapshot.
  return store.withDocuments([](DocumentStore::View& view) {
    ObjectBuilder out;
    JsonValue list(rapidjson::kArrayType);
    // The map is ordered by id string, so "doc10" lists before "doc2".
    for (const auto& [id, doc] : view.documents) {
      JsonValue entry(rapidjson::kObjectType);
      jsonAddStringMember(entry, "id", doc.id, out.allocator());
      jsonAddStringMember(entry, "name", doc.name, out.allocator());
      jsonAddStringMember(entry, "kind", doc.kind, out.allocator());
      jsonAddMember(entry, "width", JsonValue(doc.canvas.width()), out.allocator());
      jsonAddMember(entry, "height", JsonValue(doc.canvas.height()), out.allocator());
      // These are constant values; documents here hold a single canvas.
      jsonAddMember(entry, "layers", JsonValue(1), out.allocator());
      jsonAddMember(entry, "modified", JsonValue(doc.modified), out.allocator());
      list.PushBack(entry, out.allocator());
    }
    out.json("documents", list);
    // activeDocument is JSON null when the active id names no open document.
    if (view.documents.count(view.activeId) != 0) {
      out.text("activeDocument", view.activeId);
    } else {
      JsonValue null;
      out.json("activeDocument", null);
    }
    out.value("activeLayer", 0).text("foreground", "#000000ff").text("background", "#00000000");
    std::string structured = out.str();
    // The same JSON serves as both the text and the structured content.
    return textResult(structured, structured);
  });
}

MCPToolResult newDocument(DocumentStore& store, const JsonValue& args) {
  const std::string kind = stringArg(args, "kind", "icon");
  // svg is a known kind that this editor lacks, hence NOT_CONFIGURED with a hint. Any other
  // unknown kind is an INVALID_ARGUMENT.
  if (kind == "svg") {
    fail(ToolErrorCode::NOT_CONFIGURED, "the reference editor has no svg documents", "Use kind icon or cursor.");
  }
  if (kind != "icon" && kind != "cursor") fail(ToolErrorCode::INVALID_ARGUMENT, "kind must be icon, cursor or svg");
  // Sides run from 1 to 1024 with a default of 32, so one canvas holds at most 1024 * 1024 * 4
  // bytes.
  const auto width = static_cast<uint32_t>(intArg(args, "width", 32, 1, 1024));
  const auto height = static_cast<uint32_t>(intArg(args, "height", 32, 1, 1024));
  const std::string name = stringArg(args, "name", "Untitled");
  // All arguments are checked before the lock. Creating the document makes it the active one.
  return store.withDocuments([&](DocumentStore::View& view) {
    const IconDocument& doc = view.create(name, kind, width, height);
    std::string structured =
        ObjectBuilder().text("document", doc.id).value("width", width).value("height", height).str();
    // The name comes from the caller, so the message is passed through sanitizeUtf8.
    return textResult(sanitizeUtf8("Created " + doc.id + ": a " + std::to_string(width) + " x " +
                                   std::to_string(height) + " " + kind + " named " + name + "."),
                      std::move(structured));
  });
}

MCPToolResult drawShape(DocumentStore& store, const JsonValue& args) {
  static constexpr std::pair<std::string_view, ShapeKind> shapes[] = {{"line", ShapeKind::Line},
                                                                      {"rectangle", ShapeKind::Rectangle},
                                                                      {"ellipse", ShapeKind::Ellipse},
                                                                      {"polygon", ShapeKind::Polygon}};
  const std::string shapeName = stringArg(args, "shape", "");
  const auto shape =
      std::find_if(std::begin(shapes), std::end(shapes), [&](const auto& s) { return s.first == shapeName; });
  if (shape == std::end(shapes))
    fail(ToolErrorCode::INVALID_ARGUMENT, "shape must be line, rectangle, ellipse or polygon");

  // Bounded so that one call cannot keep the editor busy for long.
  constexpr size_t maxPoints = 4096;
  const JsonValue* pointsValue = jsonFindMember(&args, "points");
  // Every shape needs 2 to 4096 points, although rectangles and ellipses use only the first two.
  if (pointsValue == nullptr || !pointsValue->IsArray() || pointsValue->Size() < 2 || pointsValue->Size() > maxPoints) {
    fail(ToolErrorCode::INVALID_ARGUMENT, "points must be an array of 2 to 4096 points");
  }
  std::vector<Point> points;
  // One malformed point fails the whole call before anything is drawn.
  for (const JsonValue& p : pointsValue->GetArray()) points.push_back(pointOf(p, "each point"));
  const Rgba color = colorArg(args, "color", "#000000ff");
  const bool fill = boolArg(args, "fill", false);
  // The pen width runs from 1 to 64, and the draw loops grow with its square.
  const auto penWidth = static_cast<uint32_t>(intArg(args, "width", 1, 1, 64));
  // The value is still type-checked, so "antialias": "yes" fails.
  boolArg(args, "antialias", false);  // accepted; the reference editor draws hard pixels

  return store.withDocuments([&](DocumentStore::View& view) {
    IconDocument& doc = documentFor(view, args);
    // The snapshot comes before the draw, so undo restores the canvas as it was before this shape.
    // A draw that covers no pixel still adds a step.
    remember(doc);
    doc.canvas.draw(shape->second, points, color, fill, penWidth);
    const char* article = shape->second == ShapeKind::Ellipse ? "an " : "a ";
    MCPToolResult result = textResult("Drew " + (article + shapeName) + " on " + doc.id + ".");
    // Besides the text, the result carries a preview of the whole document after the draw.
    result.content.push_back(pngContent(previewOf(doc.canvas)));
    return result;
  });
}

MCPToolResult setPixels(DocumentStore& store, const JsonValue& args) {
  const JsonValue* pixels = jsonFindMember(&args, "pixels");
  // Up to 65536 entries are accepted, and all are checked before the lock is taken.
  if (pixels == nullptr || !pixels->IsArray() || pixels->Size() > 65536) {
    fail(ToolErrorCode::INVALID_ARGUMENT, "pixels must be an array of at most 65536 pixels");
  }
  struct Change {
    int64_t x, y;
    Rgba color;
  };
  std::vector<Change> changes;
  for (const JsonValue& p : pixels->GetArray()) {
    const JsonValue* x = jsonFindMember(&p, "x");
    const JsonValue* y = jsonFindMember(&p, "y");
    if (x == nullptr || y == nullptr || !jsonIsInteger(*x) || !jsonIsInteger(*y) || !x->IsInt64() || !y->IsInt64()) {
      fail(ToolErrorCode::INVALID_ARGUMENT, "each pixel must be an object with integers x and y and a color");
    }
    // Each pixel needs its own colour; the empty fallback fails to parse.
    changes.push_back(Change{x->GetInt64(), y->GetInt64(), colorArg(p, "color", "")});
  }
  return store.withDocuments([&](DocumentStore::View& view) {
    IconDocument& doc = documentFor(view, args);
    // All or nothing: check every pixel before changing any.
    for (const Change& c : changes) {
      // The bounds depend on the document, which is known only under the lock.
      if (c.x < 0 || c.y < 0 || c.x >= doc.canvas.width() || c.y >= doc.canvas.height()) {
        fail(ToolErrorCode::OUT_OF_RANGE,
             "pixel (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") is outside the " +
                 std::to_string(doc.canvas.width()) + " x " + std::to_string(doc.canvas.height()) + " document",
             "Coordinates start at 0 in the top left corner.");
      }
    }
    // The snapshot is taken only after every check passes, so a failed call leaves neither a
    // history step nor any changed pixel.
    remember(doc);
    // Blending composites translucent colours over what is there. A repeated coordinate is blended
    // once per entry.
    for (const Change& c : changes) doc.canvas.blend(c.x, c.y, c.color);
    return textResult("Set " + std::to_string(changes.size()) + " pixels on " + doc.id + ".");
  });
}

MCPToolResult preview(DocumentStore& store, const JsonValue& args) {
  // Scale runs from 1 to 16 with a default of 4.
  const auto scale = static_cast<uint32_t>(intArg(args, "scale", 4, 1, 16));
  const bool grid = boolArg(args, "grid", false);
  return store.withDocuments([&](DocumentStore::View& view) {
    const IconDocument& doc = documentFor(view, args);
    // The side check runs first, so a 1024-pixel document fails here at scale 16 before the pixel
    // count is considered.
    if (uint64_t{std::max(doc.canvas.width(), doc.canvas.height())} * scale > maxPreviewSide) {
      fail(ToolErrorCode::OUT_OF_RANGE, "the preview would be larger than 4096 pixels a side", "Use a smaller scale.");
    }
    const uint64_t pixels = uint64_t{doc.canvas.width()} * doc.canvas.height();
    if (pixels * scale * scale > maxPreviewPixels) {
      // Scale 1 always fits: no document has more pixels than a preview may.
      uint32_t fits = scale - 1;
      while (fits > 1 && pixels * fits * fits > maxPreviewPixels) --fits;
      // The suggested scale counts down from scale - 1 to the largest one that fits, stopping at
      // 1.
      fail(ToolErrorCode::OUT_OF_RANGE,
           "the preview would be " + std::to_string(doc.canvas.width() * scale) + " x " +
               std::to_string(doc.canvas.height() * scale) + " pixels; previews are kept within " +
               std::to_string(maxPreviewPixels) + " pixels so that the answer stays under 8 MiB",
           "Use scale " + std::to_string(fits) + (fits > 1 ? " or less." : "."));
    }
    MCPToolResult result;
    // The result carries only the image, with no text item.
    result.content.push_back(pngContent(doc.canvas.scaled(scale, grid)));
    return result;
  });
}

MCPToolResult undo(DocumentStore& store, const JsonValue& args) {
  // At most 100 steps, matching historyLimit.
  const auto steps = static_cast<size_t>(intArg(args, "steps", 1, 1, 100));
  return store.withDocuments([&](DocumentStore::View& view) {
    IconDocument& doc = documentFor(view, args);
    // Asking for more steps than are saved undoes all of them. With no history nothing changes,
    // and 0 is reported.
    const size_t undone = std::min(steps, doc.history.size());
    if (undone > 0) {
      // With five saved states and two steps, history[3] is restored, then entries 3 and 4 are
      // erased, leaving three.
      doc.canvas = doc.history[doc.history.size() - undone];
      doc.history.erase(doc.history.end() - static_cast<std::ptrdiff_t>(undone), doc.history.end());
      // Any undo that restores a state marks the document modified.
      doc.modified = true;
    }
    std::string structured = ObjectBuilder()
                                 .value("undone", static_cast<uint64_t>(undone))
                                 .value("remaining", static_cast<uint64_t>(doc.history.size()))
                                 .str();
    return textResult("Undid " + std::to_string(undone) + " steps on " + doc.id + ".", std::move(structured));
  });
}

}  // namespace

std::string fontsHelpText() {
  return "# Fonts\n\n"
         "Fonts known to this running VEMO, for render_text:\n\n"
         "- Vemora Sans (regular, bold)\n"
         "- Vemora Mono (regular)\n"
         "- Pixel 5x7 (bitmap, sizes 7 and 14)\n"
         "- Pixel 3x5 (bitmap, size 5)\n";
}

EditorToolProvider::EditorToolProvider(const MCPManifest& manifest, DocumentStore& documents)
    : manifest_(manifest), documents_(documents) {}

// An empty tool name turns holding off.
void EditorToolProvider::holdCallsOf(std::string tool, std::function<void(const std::string&)> cancelled) {
  holdTool_ = std::move(tool);
  holdCancelled_ = std::move(cancelled);
}

std::vector<MCPToolDescriptor> EditorToolProvider::listTools(std::string_view profile) {
  return profileTools(manifest_, profile);
}

bool EditorToolProvider::hasTool(std::string_view name) { return manifestHasTool(manifest_, name); }

void EditorToolProvider::callTool(std::shared_ptr<MCPToolCall> call) {
  // A held call gets no answer: at most one progress notice, then it waits in held_ until it is
  // cancelled.
  if (!holdTool_.empty() && call->toolName == holdTool_) {
    // Work in progress: none of it done yet.
    if (progressSink_ && !call->progressToken.IsNull()) {
      JsonDocument message;
      JsonAllocator& alloc = message.GetAllocator();
      message.SetObject();
      JsonValue params(rapidjson::kObjectType);
      JsonValue token;
      // The token is copied into the message's allocator because the call keeps the original.
      token.CopyFrom(call->progressToken, alloc);
      jsonAddMember(params, "progressToken", std::move(token), alloc);
      jsonAddMember(params, "progress", JsonValue(0), alloc);
      jsonAddMember(params, "total", JsonValue(1), alloc);
      jsonAddStringMember(params, "message", call->toolName, alloc);
      jsonAddStringMember(message, "jsonrpc", "2.0", alloc);
      jsonAddStringMember(message, "method", "notifications/progress", alloc);
      jsonAddMember(message, "params", std::move(params), alloc);
      progressSink_(jsonToString(message));
    }
    // The engine runs onCancel while it still holds the call, so the raw
    // pointer is safe; a pointer to itself in its own hook would never be freed.
    call->onCancel = [this, raw = call.get()] {
      holdCancelled_(raw->idKey);
      raw->complete(textResult("cancelled"));
      std::erase_if(held_, [raw](const auto& c) { return c.get() == raw; });
    };
    // held_ owns the call until the cancel hook removes it.
    held_.push_back(std::move(call));
    return;
  }
  const std::string& name = call->toolName;
  const JsonValue& args = call->arguments;
  MCPToolResult result;
  try {
    if (name == "vemo_help") {
      result = help(manifest_, args);
    } else if (name == "echo") {
      result = echo(manifest_, *call);
    } else if (name == "get_editor_state") {
      result = editorState(documents_);
    } else if (name == "new_document") {
      result = newDocument(documents_, args);
    } else if (name == "draw_shape") {
      result = drawShape(documents_, args);
    } else if (name == "set_pixels") {
      result = setPixels(documents_, args);
    } else if (name == "get_preview") {
      result = preview(documents_, args);
    } else if (name == "undo") {
      result = undo(documents_, args);
    } else {
      // Any tool name not handled above gets NOT_CONFIGURED.
      fail(ToolErrorCode::NOT_CONFIGURED, name + " is not available in the reference editor",
           "The real VEMO editor provides it.");
    }
  } catch (const ToolFailure& failure) {
    // Any ToolFailure thrown by the helpers, before or under the store lock, becomes a tool error
    // result. Other exceptions pass on to the caller.
    result = makeToolError(static_cast<int32_t>(failure.code), failure.message, failure.hint);
  }
  // Each call that is not held is completed here exactly once, with either its result or the
  // error.
  call->complete(std::move(result));
}

}  // namespace vemo::editor
