// Line framing: the same bytes give the same lines however they are chunked,
// and the size limit holds exactly at its edge.
#include "wire/line_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

// One item per line; tooLong lines print as "<too long>".
std::vector<std::string> render(const std::vector<FramedLine>& lines) {
  std::vector<std::string> out;
  for (const FramedLine& line : lines) {
    if (line.tooLong) {
      EXPECT_TRUE(line.text.empty());
      out.push_back("<too long>");
    } else {
      out.push_back(line.text);
    }
  }
  return out;
}

std::vector<std::string> feedInPieces(LineFramer& framer, std::string_view bytes, size_t piece) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    for (std::string& line : render(framer.feed(bytes.substr(at, piece)))) out.push_back(std::move(line));
  }
  return out;
}

TEST(LineFramer, SameLinesForEveryChunking) {
  const size_t limit = 70000;  // more than one 64 KiB piece, so lines span pieces
  const std::string longOk(limit, 'x');
  const std::string longOkWithCr = std::string(limit - 1, 'y') + "\r";
  const std::string tooLong(limit + 1, 'z');
  const std::string tooLongByCr = std::string(limit, 'w') + "\r";
  std::string bytes;
  bytes += "{\"a\":1}\n";
  bytes += "\n\n\r\n";  // empty lines and a lone carriage return leave no trace
  bytes += "crlf\r\n";
  bytes += "two\r\r\n";  // only one carriage return is removed
  bytes += longOk + "\n";
  bytes += tooLong + "\n";
  bytes += "after\n";
  bytes += longOkWithCr + "\n";
  bytes += tooLongByCr + "\n";  // the carriage return counts toward the limit
  bytes += "\xC3\xA9\n";
  bytes += "unfinished";  // never delivered
  const std::vector<std::string> expected = {
      "{\"a\":1}",  "crlf",    "two\r", longOk, "<too long>", "after", std::string(limit - 1, 'y'),
      "<too long>", "\xC3\xA9"};

  for (size_t piece : {bytes.size(), size_t{1}, size_t{65536}, size_t{7}}) {
    SCOPED_TRACE(piece);
    LineFramer framer(limit);
    EXPECT_EQ(feedInPieces(framer, bytes, piece), expected);
    EXPECT_EQ(framer.pendingBytes(), 10u);
  }
}

TEST(LineFramer, LinesCompletedAcrossFeeds) {
  struct Step {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {"a\nb", {"a"}}, {"c\n", {"bc"}}, {"\r\n", {}},  {"a\r\r\n", {"a\r"}},
      {"\n\n\n", {}},  {"x\r", {}},     {"\n", {"x"}}, {"1\n2\n3\n", {"1", "2", "3"}},
  };
  LineFramer framer(maxMessageBytes);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.bytes);
    EXPECT_EQ(render(framer.feed(step.bytes)), step.lines);
  }
  EXPECT_EQ(framer.pendingBytes(), 0u);
}

TEST(LineFramer, ALineTrickledInTinyReadsHoldsLittleMoreThanItself) {
  for (size_t read : {1u, 16u, 40000u}) {
    LineFramer framer(maxMessageBytes);
    const std::string chunk(read, 'x');
    const size_t lineBytes = 2u << 20;
    for (size_t fed = 0; fed < lineBytes; fed += read) EXPECT_TRUE(framer.feed(chunk).empty());
    EXPECT_LE(framer.heldBytes(), 2 * framer.pendingBytes() + 65536) << "reads of " << read;
    auto lines = framer.feed("\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), (lineBytes + read - 1) / read * read);
  }
}

TEST(LineFramer, ALongLineReusesTheSpareAndNothingOfItsOldBytes) {
  LineFramer framer(maxMessageBytes);
  std::string spare(1u << 20, 'x');
  const char* storage = spare.data();
  framer.offerSpare(std::move(spare));
  EXPECT_TRUE(framer.feed("{\"id\":1,").empty());
  EXPECT_TRUE(framer.feed(std::string(200000, 'p')).empty());
  std::vector<FramedLine> lines = framer.feed("}\r\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "{\"id\":1," + std::string(200000, 'p') + "}");
  EXPECT_EQ(lines[0].text.data(), storage);
  EXPECT_EQ(lines[1].text, "next");
  // A spare lasts until the next line ends, so a long line that comes later
  // grows its own storage instead of keeping a stale one alive.
  framer.offerSpare(std::move(lines[0].text));
  EXPECT_EQ(render(framer.feed("short\n")), (std::vector<std::string>{"short"}));
  EXPECT_TRUE(framer.feed(std::string(100000, 'q')).empty());
  EXPECT_LE(framer.heldBytes(), 2 * framer.pendingBytes() + 65536);
}

TEST(LineFramer, LimitAtSixtyFourMebibytes) {
  std::string line(maxMessageBytes, 'a');
  {
    LineFramer framer(maxMessageBytes);
    std::vector<FramedLine> out = framer.feed(line + "\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].tooLong);
    EXPECT_EQ(out[0].text.size(), maxMessageBytes);
  }
  line.push_back('a');
  {
    LineFramer framer(maxMessageBytes);
    EXPECT_EQ(render(framer.feed(line + "\nnext\n")), (std::vector<std::string>{"<too long>", "next"}));
  }
}

TEST(LineFramer, OverLongLineInPiecesYieldsOneItemAtItsNewline) {
  const std::string piece(65536, 'p');
  LineFramer framer(maxMessageBytes);
  const size_t pieces = maxMessageBytes / piece.size() + 2;
  for (size_t i = 0; i < pieces; ++i) {
    ASSERT_TRUE(framer.feed(piece).empty()) << i;
  }
  // Nothing of the skipped line is held while it is being skipped.
  EXPECT_EQ(framer.pendingBytes(), 0u);
  EXPECT_LE(framer.heldBytes(), std::string().capacity());
  EXPECT_EQ(render(framer.feed("tail\nok\n")), (std::vector<std::string>{"<too long>", "ok"}));
}

// The top level of an over-long line is read as it goes by, so an id after
// the bulk is found, in whatever pieces it came.
TEST(LineFramer, OverLongLineTellsItsIdAndWhetherItHasAMethod) {
  const std::string bulk(100, 'b');
  const std::string answer = R"({"jsonrpc":"2.0","result":{"t":")" + bulk + R"("},"id":"k"})";
  const std::string request = R"({"id":4,"params":{"t":[")" + bulk + R"("]},"method":"m"})";
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}}) {
    SCOPED_TRACE(piece);
    LineFramer framer(50);
    std::vector<FramedLine> lines;
    const std::string bytes = answer + "\nshort\n" + request + "\n";
    for (size_t at = 0; at < bytes.size(); at += piece) {
      for (FramedLine& line : framer.feed(std::string_view(bytes).substr(at, piece))) lines.push_back(std::move(line));
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].tooLong);
    EXPECT_EQ(lines[0].head.id, R"("k")");
    EXPECT_FALSE(lines[0].head.hasMethod);
    EXPECT_EQ(lines[1].head.id, "");
    EXPECT_EQ(lines[2].head.id, "4");
    EXPECT_TRUE(lines[2].head.hasMethod);
  }
}

}  // namespace
}  // namespace vemo
