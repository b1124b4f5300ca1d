#pragma once
// The HTML result folder of -html: a main page of three frames, a summary page with the
// one-line hit list (every row a link), detail pages of 100 blocks each and a viewer
// page that shows the query, or the query and one hit superposed, through JSmol.
//
//   HtmlFolder html(texts);
//   if (html.Setup(opt.html)) {             // makes H and H/sup
//     HtmlFolder::ApplyListSizeRule(brief, detail);
//     ... write sup/Qry.pdb into html.SupFolder() ...
//     html.OpenSummary(hitNumberWidth, detail);
//   }
//   list loop:   html.ListBegin(); per position k html.ListPosition(k);
//                per shown row html.Row(row); html.ListEnd();
//   detail loop: html.Block(h, numTotalSbjs > 1, hitLine, subjectLine, body);
//   no homolog:  html.NoHit(noHitBlock);     // no hit at all, or none shown
//   end:         html.Finish(info);          // also with a detail count of 0 or no hit
//
// Every text that comes from files, names or options is escaped for the place it goes
// to (HTML text, attribute, script string, URL); the report text shows as the console
// shows it, control bytes as "\xHH" text. Every call
// is a no-op while the output is off. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvu2/options.h"
#include "korvu2/output_guard.h"
#include "korvu2/texts.h"
#include "zu/fd.h"
#include "zu/init.h"  // PathSeparator
#include "zu/writer.h"

namespace korvu2 {

// The JSmol location (the -jsmol value as the settings check leaves it: an http(s)
// address, "file:///" and a path, or a bare path) as a URL: "\" separators become "/",
// bytes a URL cannot hold are percent-encoded ("%", "?" and "#" too in file paths, so
// a folder name never turns into a query), a file URL has exactly three slashes before
// its path, and trailing separators are dropped so that "/JSmol.min.js" can be joined.
// In a path a "\" is a separator only where the system's separator is "\"; elsewhere
// it is a byte of a name and is encoded. A URL it made comes back unchanged, so
// applying it twice is harmless.
std::string JsmolUrl(std::string_view location, std::string_view separator = zu::PathSeparator);

// Escapes for the places a text goes to in the pages.
std::string HtmlEscape(std::string_view text);      // text and quoted attribute values
// Report text shown in a page: its control bytes as the console shows them ("\xHH",
// line ends kept), then escaped as HTML text.
std::string HtmlText(std::string_view text);
std::string JsStringEscape(std::string_view text);  // inside a '...' or "..." script string

// The values of one summary row: those of the report's row for the same hit.
struct HtmlRow {
  std::int64_t number = 0;  // row number, 1-based; equals the hit number of its block
  int rankWidth = 1;
  int rankGap = 6;
  int nameWidth = 25;
  std::string_view name;  // the name's own bytes, cut to the name width; shown as the report's row shows it
  std::int16_t sbjSize = 0;
  double idenPct = 0.0;
  std::int16_t aliSize = 0;
  float rmsd = 0.0f;
  float tmQry = 0.0f;
  float probScore = 0.0f;
};

// The values of the main and viewer pages.
struct HtmlRunInfo {
  std::string versionText;  // the program's version and build text
  std::string queryPath;
  std::int16_t queryLen = 0;
  std::int64_t numTotalSbjs = 0;
  std::string targetList;  // TargetList of the subject patterns
  std::string jsmol;       // the JSmol location or its URL; Finish applies JsmolUrl and escapes it
};

// File names inside the folder.
inline constexpr std::string_view kHtmlMainPage = "KorvuResults.html";
inline constexpr std::string_view kHtmlSummaryPage = "KorvuResults-sum.html";
inline constexpr std::string_view kHtmlViewerPage = "KorvuResults-sup.html";
std::string HtmlDetailPageName(std::int64_t n);  // "KorvuResults-<n>.html"

// A page or file that could not be written completely, and why the guard refused it
// (None: opening, writing or closing it failed, with the system's error in err, 0 when
// it gave none).
struct LostFile {
  std::string path;
  OutputRefusal why = OutputRefusal::None;
  int err = 0;
};

class HtmlFolder {
 public:
  explicit HtmlFolder(const ProgramTexts& texts);
  ~HtmlFolder();  // flushes and closes the pages still open
  HtmlFolder(const HtmlFolder&) = delete;
  HtmlFolder& operator=(const HtmlFolder&) = delete;

  // Folder set-up: MkDir of the folder and of its "sup" subfolder; the output stays on
  // only when both are folders afterwards. No message either way; SetupError() then
  // holds the system's reason for the one that could not be made.
  bool Setup(const std::string& folder);
  int SetupError() const { return setupErr_; }
  // The pages are opened through guard (not owned; it must outlive the folder), which
  // refuses a page that is a file the run must not write; without one they are opened
  // as they are.
  void SetGuard(OutputGuard* guard);
  bool On() const { return on_; }
  const std::string& Folder() const { return folder_; }
  const std::string& SupFolder() const { return sup_; }  // folder + separator + "sup"

  // Both counts become the larger of the two, except that a detail count of 0 stays 0
  // and leaves the brief count as it was.
  static void ApplyListSizeRule(std::int64_t& brief, std::int64_t& detail);

  // Opens the summary page and writes its head. hitNumberWidth pads the numbers of the
  // links; with a detail count of 0 no detail page or superposition file will exist, so
  // the rows are written without links.
  void OpenSummary(int hitNumberWidth, std::int64_t detailCount);

  // The summary page's part of the one-line list: the double rule before the loop; at
  // every list position k (called for each, shown or not) the header, after a single
  // rule from k = 100 on; one linked row per shown hit; the closing double rule.
  void ListBegin();
  void ListPosition(std::int64_t k);
  void Row(const HtmlRow& row);
  void ListEnd();

  // One detail block with hit number h, as the report shows it: the hit-number line
  // (empty when the block has none), the subject line (its path's control bytes, line
  // ends too, shown as text) and the body. withAnchor:
  // more than one subject was searched, so the block gets its anchor around the
  // hit-number line and a viewer link; otherwise (pairwise) an empty anchor of the same
  // name, which the summary row links to.
  // Opens a detail page when none is open and closes it after every 100th block.
  void Block(std::int64_t h, bool withAnchor, std::string_view hitNumberLine, std::string_view subjectLine,
             std::string_view body);

  // No homolog to show (no hit, or every hit dropped by the output filters): the
  // report's no-hit block goes to the summary page, and the main page says so.
  void NoHit(std::string_view block);

  // Closes the summary page and the open detail page and writes the main and viewer
  // pages. Also called when the detail count is 0, so the folder is always usable.
  void Finish(const HtmlRunInfo& info);

  std::int64_t PageCount() const { return pages_; }

  // The pages that could not be written completely (opened, written and closed), in
  // the order they were closed.
  const std::vector<LostFile>& LostPages() const { return lost_; }

 private:
  struct Page {
    std::unique_ptr<zu::File> file;
    std::unique_ptr<zu::Writer> w;
    std::string path;
    bool open = false;
    OutputGuard* guard = nullptr;
    OutputRefusal why = OutputRefusal::None;  // of the guard, at the open
    int err = 0;                              // the system's error at the open
    std::vector<LostFile>* lost = nullptr;    // where a page not written completely goes
    void Open(const std::string& path);
    void Put(std::string_view text);
    void Flush();
    void Close();
    void End();  // the closing tags, then Close; nothing when not open
  };
  void writePage(const std::string& path, std::string_view text);

  ProgramTexts texts_;
  std::string sep_;
  bool on_ = false;
  int setupErr_ = 0;
  bool finished_ = false;
  bool noHit_ = false;
  std::string folder_;
  std::string sup_;
  int width_ = 1;
  bool rowLinks_ = true;
  Page summary_;
  Page detail_;
  std::int64_t pages_ = 0;
  OutputGuard* guard_ = nullptr;
  std::vector<LostFile> lost_;
};

}  // namespace korvu2
