// The pixels of one icon document and the few drawing operations the
// reference editor offers. Plain code with no locking: the documents
// (editor_documents.h) serialise access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo::editor {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// "#RRGGBB" or "#RRGGBBAA" (alpha ff is opaque), either case; nothing otherwise.
std::optional<Rgba> parseColor(std::string_view text);
// "#rrggbbaa".
std::string formatColor(Rgba color);

struct Point {
  int64_t x = 0, y = 0;
};

enum class ShapeKind { Line, Rectangle, Ellipse, Polygon };

class Canvas {
 public:
  // Fully transparent.
  Canvas(uint32_t width, uint32_t height);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  Rgba pixel(int64_t x, int64_t y) const;
  // Rows of RGBA bytes, top row first.
  const std::string& rgba() const { return pixels_; }

  // Paints one pixel over what is there ("source over"); points outside
  // the canvas are ignored, so shapes may extend past the edges.
  void blend(int64_t x, int64_t y, Rgba color);

  // Lines and polygon outlines are drawn with a square pen of `penWidth`
  // pixels; filled shapes cover the pixels whose centres lie inside. Each
  // pixel is painted at most once per shape, so a translucent colour does
  // not darken where strokes overlap.
  void draw(ShapeKind shape, const std::vector<Point>& points, Rgba color, bool fill, uint32_t penWidth);

  // The canvas enlarged `scale` times, optionally with a one-pixel grid
  // line (grey, half transparent) between the enlarged pixels.
  Canvas scaled(uint32_t scale, bool grid) const;

 private:
  size_t offset(int64_t x, int64_t y) const { return (static_cast<size_t>(y) * width_ + static_cast<size_t>(x)) * 4; }
  bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  uint32_t width_;
  uint32_t height_;
  std::string pixels_;
};

}  // namespace vemo::editor
