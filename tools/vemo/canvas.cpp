// Pixel drawing for the reference editor's documents.
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vemo::editor {
namespace {

// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// parseColor treats as a rejection.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pixels a shape covers, one flag per canvas pixel, collected first so
// that each is painted once.
struct PixelSet {
  // One byte per canvas pixel, row-major and zeroed, so a 32 x 32 canvas starts with 1024 clear
  // flags; width and height are kept so the fillers can clip to them.
  PixelSet(uint32_t w, uint32_t h) : width(w), height(h), flags(size_t{w} * h, 0) {}
  // Callers must pass 0 <= x < width and 0 <= y < height, and each one clips before calling.
  // Setting a flag twice changes nothing, which is how overlapping pen stamps collapse into one
  // paint.
  void emplace(int64_t x, int64_t y) { flags[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = 1; }
  uint32_t width, height;
  std::vector<uint8_t> flags;
};

// Keeps pens and shapes on a huge canvas of coordinates from running for
// ever: nothing outside this margin around the canvas can be visible.
constexpr int64_t coordinateLimit = 1 << 20;

// Stamps a penWidth x penWidth square around (x, y) into the set, keeping only the pixels that lie
// on the canvas.
void addPen(PixelSet& set, int64_t x, int64_t y, uint32_t penWidth, uint32_t width, uint32_t height) {
  // An odd pen is centred on the point and an even pen puts its extra pixel after it. Width 4
  // gives before 1 and after 3, so offsets run -1 to 2; width 1 gives before 0 and after 1, a
  // single pixel.
  const int64_t before = (static_cast<int64_t>(penWidth) - 1) / 2;
  const int64_t after = static_cast<int64_t>(penWidth) - before;
  // Most of a long line may lie far off the canvas; skip those points cheaply.
  if (x + after <= 0 || y + after <= 0 || x - before >= width || y - before >= height) return;
  // The bound penWidth - before equals after. Each stamped pixel is tested on its own because the
  // square may straddle an edge.
  for (int64_t dy = -before; dy < static_cast<int64_t>(penWidth) - before; ++dy) {
    for (int64_t dx = -before; dx < static_cast<int64_t>(penWidth) - before; ++dx) {
      const int64_t px = x + dx, py = y + dy;
      // The uint32 width and height widen to int64 in these comparisons, so negative px and py
      // compare correctly.
      if (px >= 0 && py >= 0 && px < width && py < height) set.emplace(px, py);
    }
  }
}

// Bresenham between two points, clipped to what can touch the canvas.
void addLine(PixelSet& set, Point a, Point b, uint32_t penWidth, uint32_t width, uint32_t height) {
  // All-octant Bresenham: dx is the positive distance, dy the negative one, and err tracks dx +
  // dy. From (0,0) to (3,1), dx is 3, dy is -1 and err starts at 2, and the loop plots (0,0),
  // (1,0), (2,1) and (3,1).
  const int64_t dx = std::llabs(b.x - a.x), dy = -std::llabs(b.y - a.y);
  const int64_t sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int64_t err = dx + dy;
  int64_t x = a.x, y = a.y;
  for (;;) {
    // Every step is stamped, including off-canvas ones that addPen rejects quickly. The clamp in
    // draw limits a line to at most 2 * coordinateLimit steps.
    addPen(set, x, y, penWidth, width, height);
    // The end point is stamped before this test, so a line from a point to itself still paints one
    // pen square.
    if (x == b.x && y == b.y) break;
    const int64_t e2 = 2 * err;
    // Both branches can fire in one pass, which makes a diagonal step.
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Tests the pixel centre against the ellipse in normalised units. A radius of zero or less counts
// as containing nothing, so an outline whose pen is wider than a radius keeps every inner pixel.
bool insideEllipse(double px, double py, double cx, double cy, double rx, double ry) {
  if (rx <= 0 || ry <= 0) return false;
  const double nx = (px - cx) / rx, ny = (py - cy) / ry;
  return nx * nx + ny * ny <= 1.0;
}

// Even-odd rule at pixel centres, one row at a time: the crossings of the
// row's centre line with the edges bound the covered spans.
void addFilledPolygon(PixelSet& set, const std::vector<Point>& points) {
  // The vector is reused for every row, so it is only cleared between rows.
  std::vector<double> crossings;
  // Only canvas rows are scanned, so the parts of a polygon above or below the canvas cost nothing
  // beyond the edge loop.
  for (uint32_t y = 0; y < set.height; ++y) {
    const double py = y + 0.5;
    crossings.clear();
    // j trails i, starting at the last point, so each pass visits one edge and the final edge
    // closes the polygon. Callers pass at least three points.
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      // Shifting by 0.5 puts vertex (x, y) at the centre of its pixel, in the same frame as py.
      const double xi = static_cast<double>(points[i].x) + 0.5, yi = static_cast<double>(points[i].y) + 0.5;
      const double xj = static_cast<double>(points[j].x) + 0.5, yj = static_cast<double>(points[j].y) + 0.5;
      // The half-open test counts a vertex that lies on the scanline once and skips horizontal
      // edges, so yj - yi is never zero here. The value is the x where the edge meets the line.
      if ((yi > py) != (yj > py)) crossings.push_back((xj - xi) * (py - yi) / (yj - yi) + xi);
    }
    // After sorting, the pairs (0,1), (2,3) and so on bound the inside spans under the even-odd
    // rule. A lone trailing crossing is ignored by k + 1 < size.
    std::sort(crossings.begin(), crossings.end());
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      // Pixel x is inside when crossings[k] <= x + 0.5 < crossings[k + 1].
      const double from = std::max(std::ceil(crossings[k] - 0.5), 0.0);
      // The end is exclusive. A crossing at 5.5 gives 5, so pixel 4 (centre 4.5) is kept and pixel
      // 5 (centre 5.5) is not.
      const double to = std::min(std::ceil(crossings[k + 1] - 0.5), static_cast<double>(set.width));
      for (double x = from; x < to; ++x) set.emplace(static_cast<int64_t>(x), y);
    }
  }
}

}  // namespace

// Accepts exactly '#' followed by 6 or 8 hex digits. When the last pair is missing, alpha stays
// 255.
std::optional<Rgba> parseColor(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  uint8_t channels[4] = {0, 0, 0, 255};
  // The loop runs while i * 2 + 1 < size: for 7 characters i goes 0 to 2 (three channels), and for
  // 9 characters it goes 0 to 3.
  for (size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    const int hi = hexDigit(text[1 + i * 2]), lo = hexDigit(text[2 + i * 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "#ff8000" yields r 255, g 128, b 0 and the default alpha of 255.
    channels[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

// Always writes eight lowercase digits with alpha, so parsing "#FF8000" and formatting it back
// gives "#ff8000ff".
std::string formatColor(Rgba color) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {color.r, color.g, color.b, color.a}) {
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 15]);
  }
  return out;
}

// Four zero bytes per pixel, which is transparent black. The byte count is multiplied in size_t,
// not uint32.
Canvas::Canvas(uint32_t width, uint32_t height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 4, '\0') {}

Rgba Canvas::pixel(int64_t x, int64_t y) const {
  // Coordinates off the canvas read as the all-zero Rgba.
  if (!inside(x, y)) return {};
  const size_t o = offset(x, y);
  return Rgba{static_cast<uint8_t>(pixels_[o]), static_cast<uint8_t>(pixels_[o + 1]),
              static_cast<uint8_t>(pixels_[o + 2]), static_cast<uint8_t>(pixels_[o + 3])};
}

void Canvas::blend(int64_t x, int64_t y, Rgba src) {
  // A fully transparent source leaves the pixel as it is. An opaque source (alpha 255) skips the
  // arithmetic and simply replaces it.
  if (!inside(x, y) || src.a == 0) return;
  const Rgba dst = pixel(x, y);
  Rgba out = src;
  if (src.a != 255) {
    // Straight (non-premultiplied) alpha, as PNG stores it.
    const double sa = src.a / 255.0, da = dst.a / 255.0;
    // Here src.a is not zero, so sa > 0 and oa > 0, and the division in mix is defined.
    const double oa = sa + da * (1 - sa);
    auto mix = [&](uint8_t s, uint8_t d) {
      return static_cast<uint8_t>(std::lround((s * sa + d * da * (1 - sa)) / oa));
    };
    out = Rgba{mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), static_cast<uint8_t>(std::lround(oa * 255))};
  }
  // Bytes are stored r, g, b, a per pixel in row-major order, the layout rgba() exposes.
  const size_t o = offset(x, y);
  pixels_[o] = static_cast<char>(out.r);
  pixels_[o + 1] = static_cast<char>(out.g);
  pixels_[o + 2] = static_cast<char>(out.b);
  pixels_[o + 3] = static_cast<char>(out.a);
}

void Canvas::draw(ShapeKind shape, const std::vector<Point>& input, Rgba color, bool fill, uint32_t penWidth) {
  // An empty point list draws nothing.
  if (input.empty()) return;
  std::vector<Point> points = input;
  for (Point& p : points) {
    // Clamping moves a far-off point onto the margin, keeping its direction roughly but bounding
    // how long the line loops run.
    p.x = std::clamp<int64_t>(p.x, -coordinateLimit, coordinateLimit);
    p.y = std::clamp<int64_t>(p.y, -coordinateLimit, coordinateLimit);
  }
  PixelSet covered(width_, height_);
  switch (shape) {
    case ShapeKind::Line:
      // Consecutive pairs are joined into a polyline. Shared vertices are stamped twice but land
      // in the set once.
      for (size_t i = 0; i + 1 < points.size(); ++i)
        addLine(covered, points[i], points[i + 1], penWidth, width_, height_);
      // A single point still shows as one pen square.
      if (points.size() == 1) addPen(covered, points[0].x, points[0].y, penWidth, width_, height_);
      break;
    case ShapeKind::Rectangle: {
      // Only the first two points count. With one point the box is a single pixel.
      const Point a = points.front(), b = points.size() > 1 ? points[1] : points.front();
      // Sorting the corners lets either diagonal describe the same box.
      const int64_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
      if (fill) {
        // The fill covers both corners inclusively, clipped to the canvas, and ignores the pen
        // width: (1,1) and (3,2) cover 3 x 2 pixels.
        for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min<int64_t>(y1, height_ - 1); ++y)
          for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min<int64_t>(x1, width_ - 1); ++x) covered.emplace(x, y);
      } else {
        // The outline visits the corners in order, and the (i + 1) % 4 step closes it back to the
        // first corner.
        const Point c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i) addLine(covered, c[i], c[(i + 1) % 4], penWidth, width_, height_);
      }
      break;
    }
    case ShapeKind::Ellipse: {
      // The two points are opposite corners of the bounding box, both inclusive.
      const Point a = points.front(), b = points.size() > 1 ? points[1] : points.front();
      // The + 1 makes the far corner inclusive. Points (0,0) and (3,1) give a box from 0 to 4 by 0
      // to 2, with centre (2,1) and radii 2 and 1.
      const double x0 = static_cast<double>(std::min(a.x, b.x)), x1 = static_cast<double>(std::max(a.x, b.x)) + 1;
      const double y0 = static_cast<double>(std::min(a.y, b.y)), y1 = static_cast<double>(std::max(a.y, b.y)) + 1;
      const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
      // The box edges are whole numbers, so the casts are exact. Rows start at max(y0, 0) and stop
      // before y1 or the canvas height.
      for (int64_t y = std::max<int64_t>(static_cast<int64_t>(y0), 0);
           y < std::min<int64_t>(static_cast<int64_t>(y1), height_); ++y) {
        for (int64_t x = std::max<int64_t>(static_cast<int64_t>(x0), 0);
             x < std::min<int64_t>(static_cast<int64_t>(x1), width_); ++x) {
          const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
          if (!insideEllipse(px, py, cx, cy, rx, ry)) continue;
          // An outline keeps the pixels that the ellipse shrunk by the pen width leaves out.
          if (fill || !insideEllipse(px, py, cx, cy, rx - penWidth, ry - penWidth)) covered.emplace(x, y);
        }
      }
      break;
    }
    case ShapeKind::Polygon:
      // Fewer than three points enclose no area, so a fill request falls back to the outline.
      if (fill && points.size() >= 3) {
        addFilledPolygon(covered, points);
      } else {
        // The outline includes the closing edge from the last point back to the first. With two
        // points the segment is drawn both ways.
        for (size_t i = 0; i < points.size(); ++i)
          addLine(covered, points[i], points[(i + 1) % points.size()], penWidth, width_, height_);
      }
      break;
  }
  // Painting starts only once the whole shape is collected. It goes row by row and blends each
  // covered pixel once with the same colour.
  for (uint32_t y = 0; y < height_; ++y)
    for (uint32_t x = 0; x < width_; ++x)
      if (covered.flags[size_t{y} * width_ + x]) blend(x, y, color);
}

Canvas Canvas::scaled(uint32_t scale, bool grid) const {
  // The result starts fully transparent and is scale times larger on each side.
  Canvas out(width_ * scale, height_ * scale);
  for (uint32_t y = 0; y < out.height_; ++y) {
    for (uint32_t x = 0; x < out.width_; ++x) {
      // Nearest neighbour: output pixel (x, y) copies source pixel (x / scale, y / scale), so at
      // scale 4 the outputs 0 to 3 all come from source 0.
      const size_t from = offset(x / scale, y / scale), to = out.offset(x, y);
      std::copy_n(pixels_.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.pixels_.begin() + static_cast<std::ptrdiff_t>(to));
      // The grid lies on the first row and column of each enlarged block, blended half-transparent
      // over the copied colour. At scale 1 it is skipped, since every pixel would be a line.
      if (grid && scale > 1 && (x % scale == 0 || y % scale == 0)) out.blend(x, y, Rgba{128, 128, 128, 128});
    }
  }
  return out;
}

}  // namespace vemo::editor
