// Drawing on the editor's canvas: colours, coverage of each shape, painting
// each pixel once, and coordinates far outside the canvas.
#include "canvas.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo::editor {
namespace {

// Fully opaque, so painted pixels are plain red with no blending against the transparent canvas.
constexpr Rgba red{255, 0, 0, 255};

// The canvas as rows of '#' (painted) and '.' (transparent), for readable expectations.
std::string picture(const Canvas& c) {
  // Any nonzero alpha counts as painted, so these pictures show coverage only, not colour. Every
  // row, the last included, ends with a newline.
  std::string out;
  for (uint32_t y = 0; y < c.height(); ++y) {
    for (uint32_t x = 0; x < c.width(); ++x) out.push_back(c.pixel(x, y).a != 0 ? '#' : '.');
    out.push_back('\n');
  }
  return out;
}

TEST(Color, ParsesTheTwoFormsAndRefusesTheRest) {
  EXPECT_EQ(parseColor("#ff0000"), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(parseColor("#0A0b0C80"), (Rgba{10, 11, 12, 128}));
  for (const char* bad : {"ff0000", "#ff00", "#gg0000", "#ff0000f", "#ff0000ff0", "", "#"}) {
    EXPECT_FALSE(parseColor(bad)) << bad;
  }
  EXPECT_EQ(formatColor(Rgba{1, 0xab, 255, 0}), "#01abff00");
}

TEST(Canvas, ShapesCoverTheExpectedPixels) {
  struct Case {
    const char* name;
    ShapeKind shape;
    std::vector<Point> points;
    bool fill;
    const char* expected;
  };
  // Each case draws on a fresh 6x5 canvas with stroke width 1. The first case expects corners
  // {4,3} and {1,1} to cover columns 1 to 4 and rows 1 to 3, a 4x3 block.
  const Case cases[] = {
      {"filled rectangle, corners inclusive, given in any order",
       ShapeKind::Rectangle,
       {{4, 3}, {1, 1}},
       true,
       "......\n.####.\n.####.\n.####.\n......\n"},
      {"rectangle outline", ShapeKind::Rectangle, {{1, 1}, {4, 3}}, false, "......\n.####.\n.#..#.\n.####.\n......\n"},
      {"polyline", ShapeKind::Line, {{0, 0}, {5, 0}, {5, 4}}, false, "######\n.....#\n.....#\n.....#\n.....#\n"},
      {"filled triangle by pixel centres",
       ShapeKind::Polygon,
       {{0, 0}, {6, 0}, {0, 5}},
       true,
       "######\n#####.\n####..\n###...\n##....\n"},
      {"filled ellipse in its box",
       ShapeKind::Ellipse,
       {{0, 0}, {5, 4}},
       true,
       ".####.\n######\n######\n######\n.####.\n"},
      {"ellipse outline leaves the middle",
       ShapeKind::Ellipse,
       {{0, 0}, {5, 4}},
       false,
       ".####.\n##..##\n#....#\n##..##\n.####.\n"},
  };
  for (const Case& c : cases) {
    Canvas canvas(6, 5);
    canvas.draw(c.shape, c.points, red, c.fill, 1);
    EXPECT_EQ(picture(canvas), c.expected) << c.name;
  }
}

TEST(Canvas, TranslucentStrokesPaintEachPixelOnce) {
  // The corner where two segments meet must not come out darker.
  Canvas canvas(4, 4);
  // A width-2 translucent outline: every painted pixel must be exactly the stroke colour with
  // alpha 128, so a pixel painted twice, as at a joint, fails the check.
  canvas.draw(ShapeKind::Polygon, {{0, 0}, {3, 0}, {3, 3}}, Rgba{0, 0, 255, 128}, false, 2);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      if (canvas.pixel(x, y).a != 0) {
        EXPECT_EQ(canvas.pixel(x, y), (Rgba{0, 0, 255, 128})) << x << "," << y;
      }
}

TEST(Canvas, BlendsOverWhatIsThere) {
  Canvas canvas(1, 1);
  canvas.blend(0, 0, Rgba{0, 0, 255, 255});
  canvas.blend(0, 0, Rgba{255, 0, 0, 128});
  // Half-alpha red over opaque blue is expected to give red 128, blue 127, alpha staying 255.
  EXPECT_EQ(canvas.pixel(0, 0), (Rgba{128, 0, 127, 255}));
  // Coordinates outside the canvas are expected to be skipped without effect or failure.
  canvas.blend(5, 5, red);  // outside: ignored
}

TEST(Canvas, FarAwayCoordinatesDrawOnlyTheVisiblePartQuickly) {
  Canvas canvas(8, 3);
  // Endpoints of plus or minus 10^12 are far beyond 32 bits, yet only row 1 of the 8 columns may
  // be painted.
  canvas.draw(ShapeKind::Line, {{-1000000000000, 1}, {1000000000000, 1}}, red, false, 1);
  EXPECT_EQ(picture(canvas), "........\n########\n........\n");
  // A rectangle billions of pixels wide covers the whole canvas, so all 24 pixels are painted.
  canvas.draw(ShapeKind::Rectangle, {{-5000000000, -5000000000}, {5000000000, 5000000000}}, red, true, 1);
  EXPECT_EQ(picture(canvas), "########\n########\n########\n");
}

TEST(Canvas, ScalesWithAndWithoutGrid) {
  Canvas canvas(2, 1);
  canvas.blend(0, 0, red);
  // Factor 3 turns each pixel into a 3x3 block, so the 2x1 canvas becomes 6x3 with the left block
  // red.
  const Canvas big = canvas.scaled(3, false);
  EXPECT_EQ(picture(big), "###...\n###...\n###...\n");
  const Canvas grid = canvas.scaled(3, true);
  // With the grid, (0,0) lies on a grid line while (1,1) is inside the first cell. (3,1) is a grid
  // line over the transparent pixel and must still be visible.
  EXPECT_NE(grid.pixel(0, 0), red);  // grid line
  EXPECT_EQ(grid.pixel(1, 1), red);
  EXPECT_NE(grid.pixel(3, 1).a, 0);  // grid over a transparent pixel shows
}

}  // namespace
}  // namespace vemo::editor
