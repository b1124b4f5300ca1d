#include "quarnel/filelines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_util.h"
#include "zu/fd.h"
#include "zu/wholefile.h"

namespace quarnel {
namespace {

using testing::TempDir;
using testing::WriteAll;

TEST(FGetLine, LinesKeepTheirLineFeedAndTheRestComesWithEof) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;  // the last one comes with eof
  };
  const std::string longLine = std::string(1000, 'x') + "\n";
  const Case cases[] = {
      {"two lines", "a\nb", {"a\n", "b"}},
      {"final line feed", "a\n", {"a\n", ""}},
      {"empty file", "", {""}},
      {"blank lines", "\n\nc\n", {"\n", "\n", "c\n", ""}},
      {"longer than a block", longLine + "y", {longLine, "y"}},
      {"line feed at a block end", std::string(383, 'z') + "\nq", {std::string(383, 'z') + "\n", "q"}},
      // NUL bytes are kept as read: dropping those that end a block would move the
      // file position back too little and lose the text after the line.
      {"NULs end the rest", std::string("a\nb\0\0", 5), {"a\n", std::string("b\0\0", 3)}},
      {"NUL inside a line", std::string("a\0b\n", 4), {std::string("a\0b\n", 4), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    WriteAll(tmp / "f", c.content);
    auto f = zu::FOpen(tmp / "f", "r");
    ASSERT_TRUE(f);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const LineRead r = FGetLine(*f);
      EXPECT_EQ(r.line, c.lines[i]) << i;
      EXPECT_EQ(r.eof, i + 1 == c.lines.size()) << i;
    }
    std::vector<std::string> fromQueue;
    auto q = FileLines(tmp / "f");
    while (auto l = q->Recv()) fromQueue.push_back(*l);
    std::vector<std::string> expect = c.lines;
    if (expect.back().empty()) expect.pop_back();  // an empty rest is not sent
    EXPECT_EQ(fromQueue, expect);
  }
}

TEST(FileLines, MissingFileGivesAClosedQueue) {
  auto q = FileLines("/nonexistent/list.txt");
  EXPECT_FALSE(q->Recv().has_value());
  EXPECT_EQ(q->Error(), ENOENT);
}

// A file that cannot be read to its end says why: a folder at its first read, a
// failed read part way after the lines before it.
TEST(FileLines, AReadThatFailsEndsTheLinesWithItsError) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "folder");
  WriteAll(tmp / "f", "a\nb\n");
  struct Case {
    const char* what;
    std::string path;
    BlockReadFunction read;
    std::vector<std::string> lines;
    int err;
  };
  const Case cases[] = {
      {"whole", tmp / "f", nullptr, {"a\n", "b\n"}, 0},
      {"a folder", tmp / "folder", nullptr, {}, EISDIR},
      // The first line comes from the first block; the read for the next one fails.
      {"read error part way", tmp / "f", &testing::FailAfterOneBlock, {"a\n"}, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetBlockReadFunction(c.read);
    std::vector<std::string> lines;
    auto q = FileLines(c.path);
    while (auto l = q->Recv()) lines.push_back(*l);
    SetBlockReadFunction(nullptr);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(q->Error(), c.err);
  }
}

TEST(FileLines, ManyLinesPassTheBoundedQueue) {
  TempDir tmp;
  std::string content;
  for (int i = 0; i < 10000; ++i) content += std::to_string(i) + "\n";
  WriteAll(tmp / "f", content);
  auto q = FileLines(tmp / "f");
  int n = 0;
  while (auto l = q->Recv()) {
    ASSERT_EQ(*l, std::to_string(n) + "\n");
    ++n;
  }
  EXPECT_EQ(n, 10000);
  // Dropping a queue that is still being fed stops its reader.
  auto early = FileLines(tmp / "f");
  EXPECT_EQ(*early->Recv(), "0\n");
}

}  // namespace
}  // namespace quarnel
