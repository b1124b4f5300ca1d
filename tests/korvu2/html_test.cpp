// The HTML result folder: file names, links, anchors, paging, escaping and the JSmol URL.
#include "korvu2/html.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace {

using korvu2::HtmlFolder;
using korvu2::HtmlRow;
using korvu2::HtmlRunInfo;
using korvu_test::ReadAll;
using korvu_test::TempDir;

// Builds the few program texts the folder uses: the path separator, 80-column double and single
// rules, and the hit list header, which ends with the single rule.
korvu2::ProgramTexts Texts() {
  korvu2::ProgramTexts t;
  t.pathSeparator = "/";
  t.doubleRule = std::string(80, '=') + "\n";
  t.singleRule = std::string(80, '-') + "\n";
  t.hitListHeader = "Ranking  Protein                    Size Ident(%) ASize RMSD(\xC3\x85) TM-score  Conf\n" + t.singleRule;
  return t;
}

bool Exists(const std::string& p) { return std::filesystem::exists(p); }

// Each search restarts one byte past the last match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Text with every tag removed and the five entities turned back: what a reader sees.
std::string Visible(const std::string& html) {
  std::string out;
  bool inTag = false;
  for (char c : html) {
    // A '<' always opens a tag, even in plain text, so an unescaped '<' would hide the text up to
    // the next '>'. This is how the escaping checks notice a missed escape.
    if (c == '<') inTag = true;
    else if (c == '>' && inTag) inTag = false;
    else if (!inTag) out += c;
  }
  // "&amp;" is turned back last, so "&amp;lt;" becomes the visible text "&lt;" rather than "<".
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    // The search resumes after the inserted text, so a replacement is not scanned again:
    // "&amp;amp;" decodes once, to "&amp;".
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

// Fixed run details; MainPageValues checks how each one shows on the main page, for example 12345
// as "12,345".
HtmlRunInfo Info() {
  HtmlRunInfo info;
  info.versionText = "Version 0.1.0 (2026-12-15)";
  info.queryPath = "/data/query.pdb";
  info.queryLen = 120;
  info.numTotalSbjs = 12345;
  info.targetList = "\nDatabase     = /data/db";
  info.jsmol = "https://example.org/jsmol";
  return info;
}

// Runs the list and detail loops over n hits, none dropped, as the result output does.
void WriteHits(HtmlFolder& html, std::int64_t n, bool withAnchor = true) {
  // Calls the list methods first (ListBegin, a position and a row per hit, ListEnd), then writes
  // one block per hit numbered from 1.
  html.ListBegin();
  for (std::int64_t k = 0; k < n; ++k) {
    // The zero-based position lets the folder repeat the list header every hundred rows, as
    // PagesOfHundredBlocks counts.
    html.ListPosition(k);
    HtmlRow r;
    r.number = k + 1;
    // The rank column is as wide as n's digit count. For n=1000: width 4, gap max(1, 3)=3, name
    // width 32-4-3=25. For n=1: width 1, gap 6, name width 25. The gap drops to 1 only from
    // n=1,000,000 on, which leaves a name width of 24.
    r.rankWidth = static_cast<int>(fmt::formatted_size("{}", n));
    r.rankGap = std::max(1, 7 - r.rankWidth);
    r.nameWidth = 32 - r.rankWidth - r.rankGap;
    r.name = "hit";
    html.Row(r);
  }
  html.ListEnd();
  for (std::int64_t h = 1; h <= n; ++h) {
    // Each block gets its hit number, the anchor flag, its hit-number line, a subject line that is
    // the same for every hit, and a numbered body.
    html.Block(h, withAnchor, fmt::format("\n>> {}\n", h), "## Sbjct: /data/hit.pdb", fmt::format("\n\nbody {}\n", h));
  }
}

}  // namespace

// Each case gives a -jsmol location, the URL it should become, and the separator of the system it
// came from.
TEST(JsmolUrl, MakesProperUrls) {
  struct Case {
    const char* location;
    const char* url;
    const char* separator = "/";  // of the system the path comes from
  };
  const Case cases[] = {
      // The settings check's form "file:///" + absolute path gives four slashes.
      {"file:////home/u/My JSmol", "file:///home/u/My%20JSmol"},
      {"file:///C:\\Program Files\\jsmol\\", "file:///C:/Program%20Files/jsmol", "\\"},
      // Where "\\" is no separator it is a byte of the name; in a file URL it would be one.
      {"file:////tmp/a\\b\\", "file:///tmp/a%5Cb%5C"},
      {"/opt/jsmol/", "file:///opt/jsmol"},
      // In a folder name "%", "?", "#" and quotes are the name's own bytes.
      {"file:////tmp/a%b?c#d'e\"f<g>", "file:///tmp/a%25b%3Fc%23d%27e%22f%3Cg%3E"},
      {"file:////srv/\xC3\xA9t\xC3\xA9", "file:///srv/%C3%A9t%C3%A9"},
      {"file:///", "file://"},
      // Its own form is kept, escapes included; a relative path left by the check too.
      {"file:///opt/a%20b/", "file:///opt/a%20b"},
      {"file:///jsmol", "file:///jsmol"},
      // A file URL the user gave: used as that URL, made well-formed.
      {"FILE:///opt/jsmol", "file:///opt/jsmol"},
      {"file:///opt/My JSmol/", "file:///opt/My%20JSmol"},
      {"file://localhost/opt/jsmol", "file:///opt/jsmol"},
      {"https://example.org/jsmol/", "https://example.org/jsmol"},
      {"https://example.org/", "https://example.org"},
      {"HTTPS://Example.org/Js Mol", "HTTPS://Example.org/Js%20Mol"},
      {"http://h/%7Ejs/100%/x\"y<z>", "http://h/%7Ejs/100%25/x%22y%3Cz%3E"},
      {"http://h\\jsmol\\", "http://h/jsmol"},
      // Anything else is a path: no other scheme gets through, and bytes that end a line,
      // an attribute or a script string are encoded.
      {"javascript:alert(1)", "file:///javascript:alert%281%29"},
      {"file:JavaScript:alert(1)//", "file:///JavaScript:alert%281%29"},
      {"data:text/html,<script>alert(1)</script>", "file:///data:text/html%2C%3Cscript%3Ealert%281%29%3C/script%3E"},
      {" http://h/js", "file:///%20http://h/js"},
      {"https://h/a\nb\tc\x7F`d", "https://h/a%0Ab%09c%7F%60d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // The separator decides whether a backslash splits the path into folders or stays a byte of a
    // name, as the two backslash cases show.
    const std::string url = korvu2::JsmolUrl(c.location, c.separator);
    EXPECT_EQ(url, c.url);
    // A URL the function made is returned unchanged when fed back, so applying it twice is
    // harmless.
    EXPECT_EQ(korvu2::JsmolUrl(url, c.separator), url) << "a URL it made comes back unchanged";
    // Every result starts with one of these scheme forms; the scheme's case is kept as given,
    // hence both cases of http and https.
    const bool known = url.starts_with("file:///") || url == "file://" || url.starts_with("http://") ||
                       url.starts_with("https://") || url.starts_with("HTTP://") || url.starts_with("HTTPS://");
    EXPECT_TRUE(known) << url;
  }
}

TEST(HtmlEscape, EscapesForEachPlace) {
  // All five special characters are escaped, "&" included, so an entity already in the text is
  // escaped once more. UTF-8 bytes pass through unchanged.
  EXPECT_EQ(korvu2::HtmlEscape("<img src=x onerror=\"a('1')\">&amp;"),
            "&lt;img src=x onerror=&quot;a(&#39;1&#39;)&quot;&gt;&amp;amp;");
  EXPECT_EQ(korvu2::HtmlEscape("RMSD(\xC3\x85) plain"), "RMSD(\xC3\x85) plain");
  // Quotes and backslash get a backslash, "<", ">" and "&" become \x escapes (so "</script>" and
  // "<!--" cannot appear), a newline becomes \n, and other control bytes become \xHH.
  EXPECT_EQ(korvu2::JsStringEscape("a'b\"c\\d</script><!--&\n\x01"),
            "a\\'b\\\"c\\\\d\\x3C/script\\x3E\\x3C!--\\x26\\n\\x01");
  EXPECT_EQ(korvu2::JsStringEscape("x\xE2\x80\xA8y\xC3\x85"), "x\\u2028y\xC3\x85");
}

// The smaller count is raised to the larger, unless the detail count is 0. A zero detail count
// stays 0 ({30, 0}), while a zero brief count is raised ({0, 1} gives {1, 1}).
TEST(HtmlFolder, ListSizeRule) {
  struct Case {
    std::int64_t brief, detail, wantBrief, wantDetail;
  };
  const Case cases[] = {
      {250, 200, 250, 250}, {10, 50, 50, 50}, {0, 1, 1, 1}, {30, 0, 30, 0}, {0, 0, 0, 0}, {7, 7, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("brief {} detail {}", c.brief, c.detail));
    std::int64_t b = c.brief, d = c.detail;
    HtmlFolder::ApplyListSizeRule(b, d);
    EXPECT_EQ(b, c.wantBrief);
    EXPECT_EQ(d, c.wantDetail);
  }
}

// Each case is a folder Setup cannot make, with the errno it reports. A missing parent or an empty
// path gives ENOENT. A regular file, or a folder whose "sup" is a file, gives EEXIST.
TEST(HtmlFolder, FolderThatCannotBeMadeTurnsOutputOff) {
  TempDir tmp;
  korvu_test::WriteAll(tmp / "file", "x");
  ASSERT_EQ(::mkdir((tmp / "nosup").c_str(), 0755), 0);
  korvu_test::WriteAll(tmp / "nosup/sup", "x");
  struct Case {
    std::string folder;
    bool folderLeft;
    int err;  // the system's reason for the folder that could not be made
  };
  const Case cases[] = {{tmp / "missing/H", false, ENOENT},
                        {tmp / "file", false, EEXIST},
                        {"", false, ENOENT},
                        {tmp / "nosup", true, EEXIST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    HtmlFolder html(Texts());
    EXPECT_FALSE(html.Setup(c.folder));
    EXPECT_FALSE(html.On());
    EXPECT_EQ(html.SetupError(), c.err);
    // After a failed Setup the remaining calls still run; the next lines check that they create no
    // page.
    html.OpenSummary(1, 1);
    WriteHits(html, 1);
    html.Finish(Info());
    EXPECT_EQ(Exists(c.folder + "/KorvuResults-sum.html"), false);
    EXPECT_EQ(Exists(c.folder + "/KorvuResults.html"), false);
    // The path exists afterwards only where something stood there before the test: the regular
    // file, and the folder with no room for "sup".
    EXPECT_EQ(Exists(c.folder), c.folderLeft || c.folder == tmp / "file");
  }
}

// Each case gives a hit count, its digit width, and the number of detail pages, at 100 blocks per
// page: 100 hits fill 1 page, 101 need 2, 1000 need 10.
TEST(HtmlFolder, PagesOfHundredBlocks) {
  struct Case {
    std::int64_t hits;
    int width;
    std::int64_t pages;
  };
  const Case cases[] = {{1, 1, 1}, {100, 3, 1}, {101, 3, 2}, {1000, 4, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hits);
    TempDir tmp;
    const std::string H = tmp / "H";
    HtmlFolder html(Texts());
    // Setup also makes the "sup" folder inside the result folder.
    ASSERT_TRUE(html.Setup(H));
    EXPECT_EQ(html.SupFolder(), H + "/sup");
    EXPECT_TRUE(std::filesystem::is_directory(H + "/sup"));
    html.OpenSummary(c.width, c.hits);
    WriteHits(html, c.hits);
    html.Finish(Info());
    EXPECT_EQ(html.PageCount(), c.pages);
    for (std::int64_t n = 1; n <= c.pages; ++n) {
      const std::string page = ReadAll(H + "/" + korvu2::HtmlDetailPageName(n));
      SCOPED_TRACE(n);
      EXPECT_TRUE(page.starts_with("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n<!--\n\n-->\n"));
      EXPECT_NE(page.find(fmt::format("<b><font size=\"5\">Page {}</font></b>\n", n)), std::string::npos);
      EXPECT_TRUE(page.ends_with("</pre>\n</body>\n</html>\n"));
      // The hit range of page n. With 101 hits, page 2 runs from 101 to min(101, 200)=101, so it
      // holds a single anchor.
      const std::int64_t first = 100 * (n - 1) + 1, last = std::min(c.hits, 100 * n);
      EXPECT_EQ(Count(page, "<a name=\""), static_cast<std::size_t>(last - first + 1));
      // The anchor name is zero-padded to the width (hit 1 of 1000 is "0001"), while the
      // hit-number line inside it stays unpadded.
      EXPECT_NE(page.find(fmt::format("<a name=\"{:0{}}\">\n&gt;&gt; {}\n</a>", first, c.width, first)),
                std::string::npos);
      // The subject line of the page's last block links to the viewer page with the zero-padded
      // hit number as "s", and the block's body follows it.
      EXPECT_NE(page.find(fmt::format("<a class=\"lnk\" onClick=\"parent.sup.location='KorvuResults-sup.html?s={:0{}}';\">"
                                      "## Sbjct: /data/hit.pdb</a>\n\nbody {}\n",
                                      last, c.width, last)),
                std::string::npos);
    }
    // No page is written beyond the counted ones.
    EXPECT_FALSE(Exists(H + "/" + korvu2::HtmlDetailPageName(c.pages + 1)));

    const std::string sum = ReadAll(H + "/KorvuResults-sum.html");
    EXPECT_EQ(Count(sum, "<a class=\"lnk\""), static_cast<std::size_t>(c.hits));
    // The header repeats at every hundredth position, after a single rule.
    EXPECT_EQ(Count(sum, "Ranking  Protein"), static_cast<std::size_t>((c.hits + 99) / 100));
    // Every header after the first follows a single rule: (101-1)/100 = 1 such header.
    EXPECT_EQ(Count(sum, "\n" + std::string(80, '-') + "\nRanking  Protein"), static_cast<std::size_t>((c.hits - 1) / 100));
    EXPECT_TRUE(sum.ends_with(std::string(80, '=') + "\n\n</pre>\n</body>\n</html>\n"));
    const std::string main = ReadAll(H + "/KorvuResults.html");
    // The main page's script clamps a requested page number to the page count.
    EXPECT_NE(main.find(fmt::format("if (pno > {0}) pno = {0};", c.pages)), std::string::npos);
  }
}

TEST(HtmlFolder, RowLinksBothFramesAndShowsTheReportRow) {
  TempDir tmp;
  HtmlFolder html(Texts());
  ASSERT_TRUE(html.Setup(tmp / "H"));
  // Width 4 for 1000 hits, so hit 901 is linked as "0901". Its block is on page 10, which holds
  // hits 901 to 1000.
  html.OpenSummary(4, 1000);
  html.ListBegin();
  HtmlRow r;
  r.number = 901;
  r.rankWidth = 4;
  r.rankGap = 3;
  r.nameWidth = 25;
  r.name = "d1abca_";
  r.sbjSize = 153;
  r.idenPct = 35.0 / 3.0;
  r.aliSize = 140;
  r.rmsd = 1.23456f;
  r.tmQry = 0.87654f;
  r.probScore = 0.5f;
  html.Row(r);
  r.number = 902;
  r.name = "\xC3\xA9t\xC3\xA9";  // padded as the report pads names
  r.rmsd = std::numeric_limits<float>::quiet_NaN();
  html.Row(r);
  html.Finish(Info());
  const std::string sum = ReadAll(tmp / "H/KorvuResults-sum.html");
  const std::string row901 =
      " <a class=\"lnk\" onClick=\"parent.sup.location='KorvuResults-sup.html?s=0901';"
      "parent.page.location='KorvuResults-10.html#0901';\"> 901    d1abca_                  </a>"
      "   153   11.67   140  1.2346   0.8765  0.5000\n";
  // The row sets both frames, the viewer and the detail page. The numbers are rounded as in the
  // report: 35/3 shows as 11.67, and 1.23456 as 1.2346.
  EXPECT_NE(sum.find(row901), std::string::npos) << sum;
  // Without its tags the row is the report's row, whose scores part is "%7.4f  %7.4f".
  const std::string report901 = fmt::format(" {:>4}{:>3} {:<25} {:5d} {:7.2f} {:5d} {:7.4f}  {:7.4f} {:7.4f}\n", 901, "",
                                            "d1abca_", 153, 35.0 / 3.0, 140, 1.23456f, 0.87654f, 0.5f);
  EXPECT_NE(Visible(sum).find(report901), std::string::npos);
  // The name is 3 characters but 5 bytes, and 22 spaces pad it to 25 characters, so the padding
  // counts characters. A NaN RMSD shows as "NaN", right-aligned in 7 columns.
  EXPECT_NE(sum.find("> 902    \xC3\xA9t\xC3\xA9" + std::string(22, ' ') + "</a>   153   11.67   140     NaN"),
            std::string::npos);
}

namespace {

// A folder H with one listed hit, named name, and its block (subject line and body),
// finished with info.
void writeOneHit(const std::string& H, std::string_view name, const std::string& subjectLine, std::string_view body,
                 const HtmlRunInfo& info) {
  // Follows the same call order as WriteHits for a single hit: Setup, OpenSummary, the list calls,
  // one anchored Block, and Finish.
  HtmlFolder html(Texts());
  ASSERT_TRUE(html.Setup(H));
  html.OpenSummary(1, 1);
  html.ListBegin();
  html.ListPosition(0);
  HtmlRow r;
  r.number = 1;
  r.name = name;
  html.Row(r);
  html.ListEnd();
  html.Block(1, true, "\n>> 1\n", subjectLine, body);
  html.Finish(info);
}

}  // namespace

TEST(HtmlFolder, HostileNamesShowVerbatim) {
  TempDir tmp;
  const std::string H = tmp / "H";
  const std::string evil = "<img src=x onerror=alert(1)>";
  const std::string path = "/d/" + evil + "'\"</script>.pdb";
  HtmlRunInfo info = Info();
  info.queryPath = path;
  info.targetList = "\n" + path + ", etc.";
  // The location becomes a URL, then is escaped for each place ("'" may stay in a URL).
  info.jsmol = "https://x/\"'</script><script>alert(1)</script>";
  // The same path appears as the query, in the target list and in the subject line, so every page
  // that shows it is tested. The body text is literal and carries markup of its own.
  writeOneHit(H, evil, "## Sbjct: " + path, "\n\nProtein length   = 5 &amp; <b>\n", info);

  const std::string sum = ReadAll(H + "/KorvuResults-sum.html");
  const std::string page = ReadAll(H + "/KorvuResults-1.html");
  const std::string main = ReadAll(H + "/KorvuResults.html");
  const std::string sup = ReadAll(H + "/KorvuResults-sup.html");
  for (const std::string* text : {&sum, &page, &main, &sup}) {
    // No injected tag survives on any page: no <img, script tags in pairs, and one head and one
    // body each.
    EXPECT_EQ(text->find("<img"), std::string::npos);
    EXPECT_EQ(Count(*text, "</script>"), Count(*text, "<script"));
    EXPECT_EQ(text->find("<b>\n"), std::string::npos);
    EXPECT_EQ(Count(*text, "<head>"), 1u);
    EXPECT_EQ(Count(*text, "</head>"), 1u);
    EXPECT_EQ(Count(*text, "<body"), 1u);
  }
  EXPECT_NE(Visible(sum).find(evil), std::string::npos);
  // The body's "&amp;" and "<b>" come back as the same text, so report text is escaped once on its
  // way into the page.
  EXPECT_NE(Visible(page).find("## Sbjct: " + path + "\n\nProtein length   = 5 &amp; <b>\n"), std::string::npos);
  EXPECT_NE(Visible(main).find("## Query: " + path), std::string::npos);
  EXPECT_NE(Visible(main).find(path + ", etc."), std::string::npos);
  // In the src attribute the location is URL-encoded and then HTML-escaped, so "'" becomes
  // "&#39;".
  EXPECT_NE(sup.find("src=\"https://x/%22&#39;%3C/script%3E%3Cscript%3Ealert(1)%3C/script%3E/JSmol.min.js\""),
            std::string::npos);
  // In the script string the same URL has "'" escaped with a backslash instead.
  EXPECT_NE(sup.find("var jsmolPath = \"https://x/%22\\'%3C/script%3E%3Cscript%3Ealert(1)%3C/script%3E\";"),
            std::string::npos);
}

// Control bytes of names and paths show in the pages as the report shows them on the
// console ("\xHH"), still escaped as HTML; line ends of the report text stay.
TEST(HtmlFolder, ControlBytesShowAsInTheReport) {
  TempDir tmp;
  const std::string H = tmp / "H";
  const std::string name = "b\x01\x1B[2Jz<\x7F>\xC2\x9B";
  const std::string shown = "b\\x01\\x1B[2Jz<\\x7F>\\xC2\\x9B";
  HtmlRunInfo info = Info();
  info.queryPath = "q" + name;
  info.targetList = name + ", etc.";
  writeOneHit(H, name, "## Sbjct: " + name + "\n.pdb", "\r\nProtein length = 5\tres\n", info);
  const std::string sum = ReadAll(H + "/KorvuResults-sum.html");
  const std::string page = ReadAll(H + "/KorvuResults-1.html");
  const std::string main = ReadAll(H + "/KorvuResults.html");
  for (const std::string* text : {&sum, &page, &main}) {
    // No control byte other than a line end, and no 0x7F, reaches any page.
    for (const char c : *text) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 || c == '\n' || c == '\r') << int(b);
      EXPECT_NE(b, 0x7F);
    }
    // The two-byte sequence is also shown in \x form rather than written raw.
    EXPECT_EQ(text->find("\xC2\x9B"), std::string::npos);
  }
  // Cut at the name width once shown as text, as the report's row is.
  EXPECT_NE(Visible(sum).find(" 1       " + shown.substr(0, 25) + "   "), std::string::npos) << sum;
  // A newline inside the subject name shows as \x0A, while the body's "\r\n" line end stays; the
  // body's tab shows as \x09.
  EXPECT_NE(Visible(page).find("## Sbjct: " + shown + "\\x0A.pdb\r\nProtein length = 5\\x09res\n"), std::string::npos)
      << page;
  EXPECT_NE(Visible(main).find("## Query: q" + shown), std::string::npos) << main;
  EXPECT_NE(Visible(main).find(shown + ", etc."), std::string::npos);
  // HtmlText first shows control bytes in \x form, then HTML-escapes; the newline is kept.
  EXPECT_EQ(korvu2::HtmlText("a\x01<b>\n"), "a\\x01&lt;b&gt;\n");
}

TEST(HtmlFolder, ViewerPageUsesTheJsmolUrlFiveTimes) {
  TempDir tmp;
  HtmlFolder html(Texts());
  ASSERT_TRUE(html.Setup(tmp / "H"));
  html.OpenSummary(1, 0);
  HtmlRunInfo info = Info();
  // The four slashes drop to three, the space becomes %20 and "&" becomes %26 in every place the
  // URL is used.
  info.jsmol = "file:////opt/js mol&co";  // as the settings check leaves a local folder
  html.Finish(info);
  const std::string sup = ReadAll(tmp / "H/KorvuResults-sup.html");
  for (const char* src : {"/JSmol.min.js", "/js/JSmolThree.js", "/js/JSmolGLmol.js"}) {
    EXPECT_NE(sup.find(std::string("<script type=\"text/javascript\" src=\"file:///opt/js%20mol%26co") + src + "\">"),
              std::string::npos)
        << src;
  }
  EXPECT_NE(sup.find("var jsmolPath = \"file:///opt/js%20mol%26co\";"), std::string::npos);
  // j2sPath and serverURL are built from the jsmolPath variable, so they follow the encoded URL.
  EXPECT_NE(sup.find("j2sPath: jsmolPath + \"/j2s\""), std::string::npos);
  EXPECT_NE(sup.find("serverURL: jsmolPath + \"/php/jsmol.php\""), std::string::npos);
  EXPECT_NE(sup.find("Jmol.getApplet(\"jmolApplet_qsSup\", Info)"), std::string::npos);
}

TEST(HtmlFolder, DetailCountZeroStillGivesAUsableFolder) {
  TempDir tmp;
  const std::string H = tmp / "H";
  HtmlFolder html(Texts());
  ASSERT_TRUE(html.Setup(H));
  // A detail count of 0: no detail page exists, so the rows get no links and the page frame shows
  // about:blank.
  html.OpenSummary(1, 0);
  html.ListBegin();
  html.ListPosition(0);
  HtmlRow r;
  r.number = 1;
  r.name = "only";
  html.Row(r);
  html.ListEnd();
  html.Finish(Info());
  EXPECT_EQ(html.PageCount(), 0);
  const std::string sum = ReadAll(H + "/KorvuResults-sum.html");
  EXPECT_EQ(sum.find("<a "), std::string::npos) << "no page or file exists to link to";
  EXPECT_NE(sum.find(" 1       only"), std::string::npos);
  const std::string main = ReadAll(H + "/KorvuResults.html");
  EXPECT_NE(main.find("<iframe name=\"page\" id=\"page\" src=\"about:blank\""), std::string::npos);
  // The page-navigation script returns at once, since the page count is 0.
  EXPECT_NE(main.find("if (0 < 1) return;"), std::string::npos);
  EXPECT_TRUE(Exists(H + "/KorvuResults-sup.html"));
  EXPECT_FALSE(Exists(H + "/KorvuResults-1.html"));
}

// A single-subject or pairwise block has no hit-number line and no viewer link, only the
// empty anchor that its summary row links to.
TEST(HtmlFolder, SingleSubjectAndPairwiseBlocksHaveAnEmptyAnchor) {
  TempDir tmp;
  HtmlFolder html(Texts());
  ASSERT_TRUE(html.Setup(tmp / "H"));
  html.OpenSummary(1, 1);
  // With no anchor flag and an empty hit-number line, the block still gets an empty anchor named
  // "1" (width 1) before its subject line.
  html.Block(1, false, "", "\n\n## Sbjct: /d/b.pdb", "\nProtein length   = 5\n");
  html.Finish(Info());
  const std::string page = ReadAll(tmp / "H/KorvuResults-1.html");
  EXPECT_NE(page.find("</font></b>\n<a name=\"1\"></a>\n\n## Sbjct: /d/b.pdb\nProtein length   = 5\n</pre>"),
            std::string::npos)
      << page;
  // No other link follows the empty anchor.
  EXPECT_EQ(page.find("<a ", page.find("<a name=\"1\"></a>") + 1), std::string::npos);
}

// No homolog: the summary page holds the report's block, the main page says so and
// shows no detail page.
TEST(HtmlFolder, NoHitPages) {
  TempDir tmp;
  HtmlFolder html(Texts());
  ASSERT_TRUE(html.Setup(tmp / "H"));
  html.OpenSummary(1, 0);
  // The given text goes into the summary escaped, while the main page shows its own fixed line.
  html.NoHit("\nNo homolog <identified>.\n");
  html.Finish(Info());
  EXPECT_EQ(html.PageCount(), 0);
  EXPECT_NE(ReadAll(tmp / "H/KorvuResults-sum.html").find("<pre>\n\nNo homolog &lt;identified&gt;.\n</pre>"),
            std::string::npos);
  const std::string main = ReadAll(tmp / "H/KorvuResults.html");
  EXPECT_NE(main.find("<p><b>No homolog identified.</b></p>"), std::string::npos);
  EXPECT_NE(main.find("src=\"about:blank\""), std::string::npos);
  EXPECT_TRUE(Exists(tmp / "H/KorvuResults-sup.html"));
  // Without the call the main page has no such line.
  HtmlFolder other(Texts());
  // A second folder without the NoHit call, to check that the main page's line comes from that
  // call.
  ASSERT_TRUE(other.Setup(tmp / "G"));
  other.OpenSummary(1, 0);
  other.Finish(Info());
  EXPECT_EQ(ReadAll(tmp / "G/KorvuResults.html").find("No homolog"), std::string::npos);
}

TEST(HtmlFolder, MainPageValues) {
  TempDir tmp;
  HtmlFolder html(Texts());
  ASSERT_TRUE(html.Setup(tmp / "H"));
  html.OpenSummary(1, 1);
  WriteHits(html, 1);
  html.Finish(Info());
  const std::string main = ReadAll(tmp / "H/KorvuResults.html");
  const std::string seen = Visible(main);
  EXPECT_NE(seen.find("## Query: /data/query.pdb"), std::string::npos);
  EXPECT_NE(seen.find("Protein size = 120   residues"), std::string::npos);
  // The dataset size is written with thousands separators.
  EXPECT_NE(seen.find("Dataset size = 12,345 structure(s)"), std::string::npos);
  EXPECT_NE(seen.find("Database     = /data/db"), std::string::npos);
  EXPECT_NE(seen.find("Version 0.1.0 (2026-12-15)"), std::string::npos);
  // The three frames and the page form; the page frame starts at detail page 1 and the form field
  // at 1.
  for (const char* frame : {"<iframe name=\"summ\" id=\"summ\" src=\"KorvuResults-sum.html\"",
                            "<iframe name=\"page\" id=\"page\" src=\"KorvuResults-1.html\"",
                            "<iframe name=\"sup\" id=\"sup\" src=\"KorvuResults-sup.html\"",
                            "<form name=\"form1\" method=\"post\" action=\"\" onSubmit=\"gotoPage(p.value);return false;\">",
                            "<input type=\"text\" name=\"p\" id=\"p\" size=\"7\" value=\"1\""}) {
    EXPECT_NE(main.find(frame), std::string::npos) << frame;
  }
}
