#include "console/banner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu/text.h"

namespace console {
namespace {

const std::string kTop = "\u2554" + [] {
  std::string s;
  for (std::size_t i = 0; i < kBannerInner; ++i) s += "\u2550";
  return s;
}() + "\u2557";
const std::string kBottom = "\u255A" + kTop.substr(3, kTop.size() - 6) + "\u255D";

// The rows between the line ends: the banner's first byte is a line end, its last one too.
std::vector<std::string> bannerRows(const std::string& banner) {
  std::vector<std::string> rows;
  std::size_t at = 1;
  for (std::size_t end; (end = banner.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(banner.substr(at, end - at));
  return rows;
}

// Both programs' banners are boxes of 80 columns, whatever rows they hold: letter
// drawings beside a title, a rule of underscores, blank rows, rows too long to fit.
TEST(Banner, BoxedBannerIsABoxOf80Columns) {
  const std::string longRow = " Please cite " + std::string(70, 'x') + " and more";
  const std::string letters = " #   #  ###  ####  #   # #   #  ### ";
  struct Case {
    const char* name;
    std::string banner;
    std::vector<std::string> inner;  // what each side row holds between its side characters
  };
  const Case cases[] = {
      {"no rows", BoxedBanner({}), {}},
      {"blank row", BoxedBanner({""}), {std::string(78, ' ')}},
      {"short row padded", BoxedBanner({" KORVU (v0.1.0, build 20260304)"}),
       {" KORVU (v0.1.0, build 20260304)" + std::string(47, ' ')}},
      {"row of exactly 78", BoxedBanner({std::string(kBannerInner, '_')}), {std::string(78, '_')}},
      {"long row cut", BoxedBanner({longRow}), {longRow.substr(0, 78)}},
      {"drawing beside text", BoxedBanner({letters + "   Protein structure search", "", "x"}),
       {letters + "   Protein structure search" + std::string(15, ' '), std::string(78, ' '),
        "x" + std::string(77, ' ')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& banner = c.banner;
    ASSERT_EQ(banner.front(), '\n');  // led by a line end
    ASSERT_EQ(banner.back(), '\n');   // every row ends with one
    const std::vector<std::string> rows = bannerRows(banner);
    ASSERT_EQ(rows.size(), c.inner.size() + 2);
    EXPECT_EQ(rows.front(), kTop);
    EXPECT_EQ(rows.back(), kBottom);
    for (std::size_t i = 0; i < c.inner.size(); ++i) EXPECT_EQ(rows[i + 1], "\u2551" + c.inner[i] + "\u2551") << i;
    for (const std::string& r : rows) EXPECT_EQ(zu::Utf8CharCount(r), 80u) << r;
    // The ASCII form keeps 80 bytes a row and its frame.
    const std::vector<std::string> ascii = bannerRows(AsciiBoxDrawing(banner));
    ASSERT_EQ(ascii.size(), rows.size());
    for (const std::string& r : ascii) EXPECT_EQ(r.size(), 80u) << r;
    EXPECT_EQ(ascii.front(), "+" + std::string(78, '-') + "+");
    EXPECT_EQ(ascii.back(), ascii.front());
    for (std::size_t i = 0; i < c.inner.size(); ++i) EXPECT_EQ(ascii[i + 1], "|" + c.inner[i] + "|") << i;
  }
}

TEST(Banner, VersionText) {
  struct Case {
    const char *version, *date, *want;
  };
  const Case cases[] = {
      {"0.1.0", "2026-12-15", "(v0.1.0, build 2026-12-15)"},
      {"0.1.0", "20260304", "(v0.1.0, build 20260304)"},
      {"", "", "(v, build )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(BannerVersionText(c.version, c.date), c.want);
  }
}

TEST(Banner, AsciiBoxDrawing) {
  EXPECT_EQ(AsciiBoxDrawing("\u2554\u2550\u2557\u2551x\u2551\u255A\u2550\u255D"), "+-+|x|+-+");
}

TEST(Banner, AsciiBoxDrawingLeavesOtherText) {
  struct Case {
    const char *name, *in, *want;
  };
  const Case cases[] = {
      {"plain text", "RMSD(A) TM-score\n", "RMSD(A) TM-score\n"},
      {"other non-ASCII kept", "RMSD(\u00C5) \u2500\u2502", "RMSD(\u00C5) \u2500\u2502"},
      {"a cut box character kept", "\u2551x\xE2\x95", "|x\xE2\x95"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AsciiBoxDrawing(c.in), c.want);
  }
}

}  // namespace
}  // namespace console
