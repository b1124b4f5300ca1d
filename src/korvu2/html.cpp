/*
 * Writes the HTML result folder of a search run. Fixed page texts (the three-frame main page, the
 * summary and detail page heads and the JSmol viewer page) are built from format templates. Report
 * text is escaped separately for HTML text, script strings and URLs. HtmlFolder streams the
 * summary page and the current detail page through its two Page members while the run goes on, and
 * on_ gates those calls. pages_ counts the detail pages opened, and lost_ gathers every page not
 * written completely. The expected order is Setup, OpenSummary, the list calls, Block, NoHit and
 * then Finish, which closes the streams and writes the main and viewer pages whole; the destructor
 * ends any page still open.
 */
#include "korvu2/html.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "korvu2/internal.h"  // StartsWithNoCase
#include "zu/wholefile.h"
#include "zu/paths.h"
#include "zu/text.h"

namespace korvu2 {

namespace {

constexpr std::string_view kDocType = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n";
// "<html>" and the comment that holds one empty line (its value is always empty).
constexpr std::string_view kOpening = "<html>\n<!--\n\n-->\n";
constexpr std::string_view kMeta =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n<title>KORVU2</title>\n";
// Closes the "<pre>" that both the summary head and the detail head leave open; Page::End appends
// it.
constexpr std::string_view kClosing = "</pre>\n</body>\n</html>\n";

constexpr std::string_view kFullTitle = "KORVU2: protein structure search and alignment";
constexpr std::string_view kTroubleshootingUrl = "https://wiki.jmol.org/index.php/Troubleshooting/Local_Files";
// Both the script variable that holds the applet and the name passed to Jmol.getApplet, so
// RunScript and ReloadSup reach the same applet.
constexpr std::string_view kViewerId = "jmolApplet_qsSup";

// Accepts both letter cases, so "%2f" and "%2F" both count as an existing escape.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Letters, digits and "-._~": the bytes a URL never needs to encode.
bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Appends "%" and two uppercase hex digits, high half first; a space (0x20) gives "%20".
void percentByte(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

// A web address as given, made well-formed: the bytes a URL cannot hold are encoded,
// valid %XX escapes are kept, so an address already encoded comes back unchanged.
std::string webUrl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // An existing escape keeps its "%", and its two hex digits are copied on the next passes
    // because digits and hex letters are unreserved. "a%2Fb" stays as it is, while a "%" at the
    // end, as in "50%", has no two digits after it and becomes "%25".
    if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += '%';
    } else if (isUnreserved(c) || (c != '%' && std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) !=
                                                   std::string_view::npos)) {
      // Delimiters are kept so that the address keeps its host, path and query structure.
      out += static_cast<char>(c);
    } else {
      // Everything else is encoded, including spaces, the bytes of UTF-8 characters and a "%" that
      // starts no valid escape.
      percentByte(out, c);
    }
  }
  return out;
}

// A local folder path as the path of a file URL: every byte but the unreserved ones,
// "/" and ":" (drive letters) is encoded, so "%", "?", "#" and quotes stay part of the name.
std::string filePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // "/" keeps the path's components apart, and ":" keeps a drive such as "C:" readable.
    if (isUnreserved(c) || c == '/' || c == ':') {
      out += ch;
    } else {
      percentByte(out, c);
    }
  }
  return out;
}

// True for the form JsmolUrl gives: "///", a path that does not start with "/", and
// only bytes a file URL holds as they are or valid %XX escapes. The settings check's
// form ("file:///" and an absolute path, so four slashes, or "\" separators) never is.
bool isFileUrl(std::string_view afterScheme) {
  // Exactly three slashes: "///C:/js" passes, while "////srv" and "//host/js" fail.
  if (!afterScheme.starts_with("///") || afterScheme.starts_with("////")) return false;
  for (std::size_t i = 3; i < afterScheme.size(); ++i) {
    const auto c = static_cast<unsigned char>(afterScheme[i]);
    if (c == '%') {
      // A "%" must be followed by two hex digits; i += 2 skips past them.
      if (i + 2 >= afterScheme.size() || !isHex(afterScheme[i + 1]) || !isHex(afterScheme[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && c != '/' && c != ':') {
      return false;
    }
  }
  return true;
}

void trimTrailingSlashes(std::string& s, std::size_t keep) {
  while (s.size() > keep && s.back() == '/') s.pop_back();
}

// Go-style text of a float in fixed notation: NaN and infinities as "NaN", "+Inf", "-Inf".
std::string fixed(double x, int decimals, int width) {
  // Right-aligned in width like the numbers. fixed(12.3456, 2, 7) gives "  12.35", and a NaN gives
  // "    NaN".
  if (std::isnan(x)) return fmt::format("{:>{}}", "NaN", width);
  if (std::isinf(x)) return fmt::format("{:>{}}", x > 0 ? "+Inf" : "-Inf", width);
  return fmt::format("{:{}.{}f}", x, width, decimals);
}

// Doctype, "<html>", then a head holding the meta tags and the caller's style or script; the
// caller adds the body.
std::string pageStart(std::string_view style) {
  std::string s;
  s += kDocType;
  s += kOpening;
  s += "<head>\n";
  s += kMeta;
  s += style;
  s += "</head>\n";
  return s;
}

std::string summaryHead() {
  return pageStart(
             "<style type=\"text/css\">\n"
             ".lnk:hover {cursor: pointer; text-decoration: underline; color: #FF0000;}\n"
             "</style>\n") +
         "<body>\n  <pre>\n";
}

// Like the summary head, but its links are red and bold, and it starts with the "Page n" heading.
std::string detailHead(std::int64_t n) {
  return pageStart(
             "<style type=\"text/css\">\n"
             ".lnk {color: #FF0000; font-weight: bold;}\n"
             ".lnk:hover {cursor: pointer; text-decoration: underline;}\n"
             "</style>\n") +
         fmt::format("<body>\n<pre>\n<b><font size=\"5\">Page {}</font></b>\n", n);
}

// In the fmt template "{{" and "}}" are literal braces, and {0} and {1} are both the page count.
// gotoPage returns when there are no pages and otherwise clamps the number: with 3 pages, "7" goes
// to page 3, and "abc" or "0" goes to page 1.
std::string mainPage(const HtmlRunInfo& info, std::int64_t pages, bool noHit) {
  std::string s = pageStart(fmt::format(
      "<style type=\"text/css\">\n"
      ".lnk {{color: #0000FF;}}\n"
      ".lnk:hover {{cursor: pointer; text-decoration: underline;}}\n"
      "</style>\n"
      "<script type=\"text/javascript\">\n"
      "function gotoPage(pno) {{\n"
      "  if ({0} < 1) return;\n"
      "  pno = parseInt(pno, 10);\n"
      "  if (isNaN(pno) || pno < 1) pno = 1;\n"
      "  if (pno > {1}) pno = {1};\n"
      "  document.getElementById(\"page\").src = \"KorvuResults-\" + pno + \".html\";\n"
      "  document.getElementById(\"p\").value = pno;\n"
      "}}\n"
      "</script>\n",
      pages, pages));
  // With no detail page the lower frame starts blank, matching gotoPage's early return.
  const std::string pageSrc = pages > 0 ? HtmlDetailPageName(1) : std::string("about:blank");
  // {3} is the query length left-aligned to the digit count of the dataset size, so 120 with 25000
  // subjects gives "120  ". {10} repeats the version text, and {11} is the no-hit paragraph or
  // nothing.
  s += fmt::format(
      "<body>\n"
      "<table width=\"100%\" height=\"100%\" cellpadding=\"0\" cellspacing=\"1\" bgcolor=\"#666666\">\n"
      "<tr height=\"74\">\n"
      "  <td colspan=\"2\" bgcolor=\"#FFFFFF\">\n"
      "    <table width=\"100%\" height=\"100%\" cellpadding=\"4\" cellspacing=\"0\"><tr>\n"
      "      <td valign=\"middle\"><b><font size=\"5\">{0}</font></b><br><font size=\"2\">{1}</font></td>\n"
      "      <td width=\"23%\" nowrap valign=\"middle\"><font size=\"2\">"
      "Please cite our paper(s) should you find this software helpful,<br>\n"
      "        1. korvu2: protein structure search and alignment, {10}<br>\n"
      "        2. The korvu project's README.md: methods, file formats and examples</font></td>\n"
      "    </tr></table>\n"
      "  </td>\n"
      "</tr>\n"
      "<tr>\n"
      "  <td width=\"36%\" height=\"23%\" valign=\"top\" bgcolor=\"#FFFFFF\" "
      "style=\"padding: 7px; font-family: Arial; font-size: 0.96em;\">\n"
      "    <form name=\"form1\" method=\"post\" action=\"\" onSubmit=\"gotoPage(p.value);return false;\">\n"
      "      <b><a class=\"lnk\" onClick=\"document.getElementById('sup').src='KorvuResults-sup.html';\">"
      "## Query: {2}</a></b><br>\n"
      "      Protein size = {3} residues\n"
      "      <p>Subjects:<br>\n"
      "      Dataset size = {4} structure(s)</p>\n"
      "      <p>{5}</p>\n{11}"
      "      <p><a class=\"lnk\" onClick=\"gotoPage(parseInt(p.value)-1);\">&lt;&lt;</a> Page "
      "<input type=\"text\" name=\"p\" id=\"p\" size=\"7\" value=\"1\" style=\"text-align: center;\"> "
      "<input type=\"button\" value=\"Go\" onClick=\"gotoPage(p.value);\"> "
      "<a class=\"lnk\" onClick=\"gotoPage(parseInt(p.value)+1);\">&gt;&gt;</a></p>\n"
      "    </form>\n"
      "    <div align=\"right\" style=\"font-size: 0.80em;\">See <a href=\"{6}\" target=\"page\">Jmol Wiki</a> "
      "if the structure cannot be displayed.<br>\n"
      "    The structure will be purely in red for perfect superimposition.</div>\n"
      "  </td>\n"
      "  <td width=\"64%\" rowspan=\"2\" valign=\"top\" bgcolor=\"#FFFFFF\">\n"
      "    <table width=\"100%\" height=\"100%\" cellpadding=\"0\" cellspacing=\"1\" bgcolor=\"#666666\">\n"
      "    <tr><td height=\"50%\" bgcolor=\"#FFFFFF\"><iframe name=\"summ\" id=\"summ\" src=\"{7}\" "
      "width=\"100%\" height=\"100%\" frameborder=\"0\"></iframe></td></tr>\n"
      "    <tr><td height=\"50%\" bgcolor=\"#FFFFFF\"><iframe name=\"page\" id=\"page\" src=\"{8}\" "
      "width=\"100%\" height=\"100%\" frameborder=\"0\"></iframe></td></tr>\n"
      "    </table>\n"
      "  </td>\n"
      "</tr>\n"
      "<tr>\n"
      "  <td height=\"69%\" valign=\"top\" bgcolor=\"#FFFFFF\"><iframe name=\"sup\" id=\"sup\" src=\"{9}\" "
      "width=\"100%\" height=\"100%\" frameborder=\"0\"></iframe></td>\n"
      "</tr>\n"
      "</table>\n"
      "</body>\n"
      "</html>\n",
      HtmlEscape(kFullTitle), HtmlEscape(info.versionText), HtmlEscape(zu::ConsoleText(info.queryPath)),
      fmt::format("{:<{}}", info.queryLen, zu::NumDigits(info.numTotalSbjs)),
      HtmlEscape(zu::FormatNumber(static_cast<double>(info.numTotalSbjs), 0, ",", ".")), HtmlText(info.targetList),
      HtmlEscape(kTroubleshootingUrl), kHtmlSummaryPage, pageSrc, kHtmlViewerPage, HtmlEscape(info.versionText),
      noHit ? "      <p><b>No homolog identified.</b></p>\n" : "");
  return s;
}

// The URL goes into two places with two escapes: HtmlEscape for the src attributes and
// JsStringEscape for the "jsmolPath" string literal.
std::string viewerPage(std::string_view jsmolUrl) {
  const std::string attr = HtmlEscape(jsmolUrl);
  const std::string js = JsStringEscape(jsmolUrl);
  // JsmolUrl drops trailing slashes, so "{0}/JSmol.min.js" has exactly one "/" at the join.
  std::string head = fmt::format(
      "<style type=\"text/css\">\n"
      ".lnk:hover {{cursor: pointer; text-decoration: underline;}}\n"
      "</style>\n"
      "<script type=\"text/javascript\" src=\"{0}/JSmol.min.js\"></script>\n"
      "<script type=\"text/javascript\" src=\"{0}/js/JSmolThree.js\"></script>\n"
      "<script type=\"text/javascript\" src=\"{0}/js/JSmolGLmol.js\"></script>\n",
      attr);
  // The page's own script. Its two parameters come from the address, which anyone can
  // write: "s" is taken only when it is all digits and "m" only when it names a known
  // mode; the label is built from text nodes, never from markup.
  head += fmt::format(
      "<script type=\"text/javascript\">\n"
      "var jsmolPath = \"{0}\";\n"
      "function pageParam(name) {{\n"
      "  var parts = window.location.search.substring(1).split(\"&\");\n"
      "  for (var i = 0; i < parts.length; i++) {{\n"
      "    var eq = parts[i].indexOf(\"=\");\n"
      "    var key = eq < 0 ? parts[i] : parts[i].substring(0, eq);\n"
      "    if (key !== name) continue;\n"
      "    var value = eq < 0 ? \"\" : parts[i].substring(eq + 1);\n"
      "    try {{ return decodeURIComponent(value.replace(/\\+/g, \" \")); }} catch (e) {{ return \"\"; }}\n"
      "  }}\n"
      "  return \"\";\n"
      "}}\n"
      "var sbj = pageParam(\"s\");\n"
      "if (!/^[0-9]{{1,12}}$/.test(sbj)) sbj = \"\";\n"
      "var mode = pageParam(\"m\");\n"
      "if (mode !== \"HTML5\" && mode !== \"WEBGL\") mode = \"HTML5\";\n"
      "var supFile = sbj === \"\" ? \"Qry.pdb\" : \"Qry-Sbj\" + sbj + \".pdb\";\n"
      "var initScript = \"load sup/\" + supFile + \"; background white; set ambient 10; restrict none; "
      "select :Q; color blue; cartoons; select :S; color red; cartoons\";\n"
      "if (typeof Jmol !== \"undefined\") Jmol._debugCode = (window.location.search.indexOf(\"debugcode\") >= 0);\n"
      "var Info = {{\n"
      "  width: \"90%\",\n"
      "  height: \"90%\",\n"
      "  debug: false,\n"
      "  color: \"white\",\n"
      "  addSelectionOptions: false,\n"
      "  use: mode,\n"
      "  j2sPath: jsmolPath + \"/j2s\",\n"
      "  serverURL: jsmolPath + \"/php/jsmol.php\",\n"
      "  readyFunction: function(applet) {{}},\n"
      "  script: initScript,\n"
      "  disableInitialConsole: true,\n"
      "  console: \"none\"\n"
      "}};\n"
      "var {1} = null;\n"
      "function RunScript(script) {{\n"
      "  if (typeof Jmol !== \"undefined\" && {1}) Jmol.script({1}, script);\n"
      "}}\n"
      "function ReloadSup(mode) {{\n"
      "  if (mode !== \"HTML5\" && mode !== \"WEBGL\") return;\n"
      "  if (typeof Jmol === \"undefined\") return;\n"
      "  Info.use = mode;\n"
      "  Jmol.setDocument(0);\n"
      "  var html = Jmol.getAppletHtml(\"{1}\", Info);\n"
      "  var box = document.getElementById(\"jmolBox\");\n"
      "  if (window.jQuery) window.jQuery(box).html(html); else box.innerHTML = html;\n"
      "  {1} = window[\"{1}\"] || {1};\n"
      "}}\n"
      "function ReloadPage(mode) {{\n"
      "  if (mode !== \"HTML5\" && mode !== \"WEBGL\") return;\n"
      "  window.location.search = \"?m=\" + mode + \"&s=\" + sbj;\n"
      "}}\n"
      "function ShowLabel() {{\n"
      "  var label = document.getElementById(\"sid\");\n"
      "  var qry = document.createElement(\"b\");\n"
      "  qry.style.color = \"#0000FF\";\n"
      "  qry.appendChild(document.createTextNode(\"Query\"));\n"
      "  label.appendChild(qry);\n"
      "  if (sbj === \"\") return;\n"
      "  var vs = document.createElement(\"span\");\n"
      "  vs.style.color = \"#777777\";\n"
      "  vs.appendChild(document.createTextNode(\" vs \"));\n"
      "  label.appendChild(vs);\n"
      "  var hit = document.createElement(\"b\");\n"
      "  hit.appendChild(document.createTextNode(\"Sbjct \" + sbj));\n"
      "  label.appendChild(hit);\n"
      "}}\n"
      "</script>\n",
      js, kViewerId);
  // The body builds the label first, then creates the applet inside "jmolBox", the element whose
  // contents ReloadSup replaces.
  std::string s = pageStart(head);
  // Every button runs its script through RunScript, which does nothing until the applet exists.
  // HTML5 and WEBGL reload the page with "?m=...&s=...", so the subject shown stays the same.
  s += fmt::format(
      "<body topmargin=\"5\" style=\"margin-top: 5px;\">\n"
      "<div id=\"sid\" align=\"right\" style=\"color: #FF0000; font-family: Arial; font-size: 1.0em;\"></div>\n"
      "<script type=\"text/javascript\">ShowLabel();</script>\n"
      "<div id=\"jmolBox\">\n"
      "<script type=\"text/javascript\">\n"
      "if (typeof Jmol !== \"undefined\") {0} = Jmol.getApplet(\"{0}\", Info);\n"
      "</script>\n"
      "</div>\n"
      "<div style=\"position: fixed; bottom: 5px; z-index: 1000; font-family: Arial; font-size: 0.79em;\">\n"
      "<input type=\"button\" value=\"Query\" style=\"color: #0000FF; font-weight: bold;\" "
      "onClick=\"RunScript('restrict none; select :Q; cartoons');\">\n"
      "<input type=\"button\" value=\"Sbjct\" style=\"color: #FF0000; font-weight: bold;\" "
      "onClick=\"RunScript('restrict none; select :S; cartoons');\">\n"
      "<input type=\"button\" value=\"Backbone\" "
      "onClick=\"RunScript('restrict none; select :Q; color blue; backbone 0.5; select :S; color red; "
      "backbone 0.5');\">\n"
      "<input type=\"button\" value=\"Reset\" "
      "onClick=\"RunScript('set background white; set ambient 10; restrict none; select :Q; color blue; "
      "cartoons; select :S; color red; cartoons');\">\n"
      "||\n"
      "<input type=\"button\" value=\"HTML5\" onClick=\"ReloadPage('HTML5');\">\n"
      "<input type=\"button\" value=\"WEBGL\" onClick=\"ReloadPage('WEBGL');\">\n"
      "</div>\n"
      "</body>\n"
      "</html>\n",
      kViewerId);
  return s;
}

}  // namespace

std::string JsmolUrl(std::string_view location, std::string_view separator) {
  std::string s(location);
  // A web address takes "\" for "/" as browsers read it; a path only on a system that
  // separates with "\".
  const bool web = StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://");
  // On a "/" system a "\" in a path stays a byte, and filePath later encodes it as "%5C".
  if (web || separator == "\\") {
    for (char& c : s) {
      if (c == '\\') c = '/';
    }
  }
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (StartsWithNoCase(s, scheme)) {
      std::string out = s.substr(0, scheme.size()) + webUrl(std::string_view(s).substr(scheme.size()));
      trimTrailingSlashes(out, scheme.size());
      return out;
    }
  }
  std::string_view path(s);
  // The scheme is matched in any case, and the rest is checked as a file URL.
  if (StartsWithNoCase(path, "file:")) {
    path.remove_prefix(5);
    // The local host named is this machine: "file://localhost/x" is "file:///x".
    if (StartsWithNoCase(path, "//localhost/")) path.remove_prefix(11);
    if (isFileUrl(path)) {
      std::string out = "file:" + std::string(path);
      trimTrailingSlashes(out, 7);
      return out;
    }
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // "file://" and the path's first component after a third "/"; an empty path leaves
  // "file://" so that joining "/JSmol.min.js" gives a file at the root.
  std::string out = "file://";
  std::string enc = filePath(path);
  trimTrailingSlashes(enc, 0);
  if (!enc.empty()) out += "/" + enc;
  return out;
}

// Covers both quote kinds, so the result fits inside a text node or an attribute quoted either
// way. The reserve allows about one escape per eight bytes.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Converts to the console form first and escapes it afterwards, so any "<" or "&" that the console
// form holds is escaped as well.
std::string HtmlText(std::string_view text) { return HtmlEscape(zu::ConsoleText(text, true)); }

namespace {

// A block's subject line as the report shows it: its leading line ends, then the rest
// (the path among it) with every control byte as text.
std::string subjectText(std::string_view line) {
  // Leading CR and LF bytes stay real line ends so the block keeps its spacing. Those after them,
  // inside the path, go through ConsoleText without HtmlText's flag and show as text.
  std::size_t lead = 0;
  while (lead < line.size() && (line[lead] == '\n' || line[lead] == '\r')) ++lead;
  return HtmlEscape(std::string(line.substr(0, lead)) + zu::ConsoleText(line.substr(lead)));
}

}  // namespace

// Escapes both quote kinds, so the result fits in either kind of script string: "C:\js" becomes
// "C:\\js".
std::string JsStringEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Markup characters as escapes: no "</script>" or "<!--" can end the script early,
      // and the text stays inert in an attribute too.
      case '<': out += "\\x3C"; break;
      case '>': out += "\\x3E"; break;
      case '&': out += "\\x26"; break;
      default:
        // Other control bytes become two-digit escapes, so 0x1B gives "\x1B".
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02X}", c);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end a line in older script engines.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; the two continuation bytes are
          // consumed with the escape.
          i += 2;
        } else {
          // All other bytes pass unchanged, including the rest of a UTF-8 character.
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Numbered from 1, in the order Block opens the pages.
std::string HtmlDetailPageName(std::int64_t n) { return fmt::format("KorvuResults-{}.html", n); }

// Resets the guard's reason and the error from the previous page. open becomes true even when the
// open failed, so that Put stays harmless and Close records the page as lost.
void HtmlFolder::Page::Open(const std::string& name) {
  path = name;
  why = OutputRefusal::None;
  err = 0;
  file = guard ? guard->Open(path, why, &err) : zu::FOpen(path, "w");
  w = std::make_unique<zu::Writer>(zu::NewWriter(file.get()));
  open = true;
}

// A page that is not open, such as one after End or one never opened, silently drops the text.
void HtmlFolder::Page::Put(std::string_view text) {
  if (open) w->WriteString(text);
}

void HtmlFolder::Page::Flush() {
  if (open) w->Flush();
}

// A page counts as written only when the writer has no error, a file exists and its close
// succeeds. The page is reset afterwards, so Block can open the next detail page through the same
// object.
void HtmlFolder::Page::Close() {
  if (!open) return;
  w->Flush();
  // A failed open leaves no file and the Writer failing at its first flush.
  const bool written = !w->Err() && file && file->Close();
  if (!written && lost) {
    // An error from the open is kept. Otherwise the writer's error is used, or, when it had none,
    // errno as left by the failed close.
    if (err == 0 && file) err = w->Err() ? SystemError(w->Err()) : errno;
    lost->push_back({path, why, err});
  }
  w.reset();
  file.reset();
  open = false;
}

// End acts only on an open page, so Finish followed by the destructor closes each page once.
void HtmlFolder::Page::End() {
  if (!open) return;
  Put(kClosing);
  Close();
}

// texts_ is a copy of the texts. The separator falls back to "/", and both pages report to the
// same lost_ list, which keeps the order they closed in.
HtmlFolder::HtmlFolder(const ProgramTexts& texts)
    : texts_(texts), sep_(texts.pathSeparator.empty() ? std::string_view("/") : std::string_view(texts.pathSeparator)) {
  summary_.lost = &lost_;
  detail_.lost = &lost_;
}

HtmlFolder::~HtmlFolder() {
  // A run that stops early still leaves its pages complete and closed.
  summary_.End();
  detail_.End();
}

// on_ is cleared first, so a failed Setup also turns off an output that was on. sup_ is set only
// once the main folder exists.
bool HtmlFolder::Setup(const std::string& folder) {
  on_ = false;
  folder_ = folder;
  setupErr_ = zu::MakeFolder(folder_);
  if (setupErr_ != 0) return false;
  sup_ = folder_ + sep_ + "sup";
  setupErr_ = zu::MakeFolder(sup_);
  on_ = setupErr_ == 0;
  return on_;
}

// writePage uses guard_, and each page keeps its own pointer for Open.
void HtmlFolder::SetGuard(OutputGuard* guard) {
  guard_ = guard;
  summary_.guard = guard;
  detail_.guard = guard;
}

// Brief 10 and detail 50 become 50 and 50; brief 50 and detail 10 become 50 and 50; brief 50 and
// detail 0 stay unchanged.
void HtmlFolder::ApplyListSizeRule(std::int64_t& brief, std::int64_t& detail) {
  if (detail >= brief) {
    brief = detail;
  } else if (detail != 0) {
    detail = brief;
  }
}

// The open check keeps a second call from reopening and truncating the summary page. The width is
// at least 1, so zero padding still has a digit.
void HtmlFolder::OpenSummary(int hitNumberWidth, std::int64_t detailCount) {
  if (!on_ || summary_.open) return;
  width_ = hitNumberWidth < 1 ? 1 : hitNumberWidth;
  rowLinks_ = detailCount != 0;
  summary_.Open(folder_ + sep_ + std::string(kHtmlSummaryPage));
  summary_.Put(summaryHead());
}

void HtmlFolder::ListBegin() {
  if (on_) summary_.Put(HtmlEscape(texts_.doubleRule));
}

// The header appears every 100 positions. At k = 0 it comes alone; at k = 100 a single rule and a
// flush of the rows so far come first.
void HtmlFolder::ListPosition(std::int64_t k) {
  if (!on_ || k % 100 != 0) return;
  if (k > 0) {
    summary_.Put(HtmlEscape(texts_.singleRule));
    summary_.Flush();
  }
  summary_.Put(HtmlEscape(texts_.hitListHeader));
}

void HtmlFolder::Row(const HtmlRow& r) {
  if (!on_) return;
  // The visible text is the report's row: rank, rank gap, name (padded the same way),
  // then the numbers.
  // The name as the report's row shows it: control bytes as text, then cut where the
  // report cut it (at the name width, or no shorter than the name it was given).
  const std::size_t width = std::max(static_cast<std::size_t>(std::max(r.nameWidth, 0)), r.name.size());
  const std::string name = zu::ConsoleText(r.name).substr(0, width);
  // Gives the rank right-aligned in rankWidth, then rankGap spaces (an empty string padded), a
  // space, and the name padded to nameWidth. Rank 7 with rankWidth 3 gives "  7" followed by seven
  // spaces.
  const std::string visible =
      HtmlEscape(fmt::format("{:>{}}{:>{}} {:<{}}", r.number, r.rankWidth, "", r.rankGap, name, r.nameWidth));
  // Sizes take 5 places, identity takes 2 decimals, and the other scores take 4.
  const std::string tail = fmt::format(" {:5d} {} {:5d} {} {} {}", r.sbjSize, fixed(r.idenPct, 2, 7), r.aliSize,
                                       fixed(r.rmsd, 4, 7), fixed(r.tmQry, 4, 8), fixed(r.probScore, 4, 7));
  std::string line;
  if (rowLinks_) {
    // Rows 1 to 100 link to page 1, and row 101 gives (101-1)/100+1 = 2. This matches Block only
    // while blocks arrive in order from h = 1.
    const std::string page = HtmlDetailPageName((r.number - 1) / 100 + 1);
    // One click sets both frames: the viewer gets "?s=" and the detail page the anchor, each
    // holding the zero-padded number. With width 3 and row 7 that is "?s=007" and "#007".
    line = fmt::format(
        " <a class=\"lnk\" onClick=\"parent.sup.location='{0}?s={1:0{2}}';parent.page.location='{3}#{1:0{2}}';\">"
        "{4}</a>{5}",
        kHtmlViewerPage, r.number, width_, page, visible, tail);
  } else {
    // No detail page or superposition file exists to link to.
    line = " " + visible + tail;
  }
  line += zu::Newline;
  summary_.Put(line);
}

void HtmlFolder::ListEnd() {
  if (on_) summary_.Put(HtmlEscape(texts_.doubleRule) + zu::Newline);
}

// A page is opened on demand, so pages_ counts pages actually opened. With h = 100 page 1 ends,
// and h = 101 opens page 2.
void HtmlFolder::Block(std::int64_t h, bool withAnchor, std::string_view hitNumberLine, std::string_view subjectLine,
                       std::string_view body) {
  if (!on_) return;
  if (!detail_.open) {
    ++pages_;
    detail_.Open(folder_ + sep_ + HtmlDetailPageName(pages_));
    detail_.Put(detailHead(pages_));
  }
  std::string text;
  text.reserve(body.size() + subjectLine.size() + 256);
  if (withAnchor) {
    // Zero-padded to width_ exactly as Row pads its link, so the anchor names match.
    text += fmt::format("<a name=\"{:0{}}\">", h, width_);
    text += HtmlText(hitNumberLine);
    text += "</a>";
    text += fmt::format("<a class=\"lnk\" onClick=\"parent.sup.location='{}?s={:0{}}';\">", kHtmlViewerPage, h, width_);
    text += subjectText(subjectLine);
    text += "</a>";
  } else {
    // The block has no hit-number line; the summary row's link still lands here.
    text += fmt::format("<a name=\"{:0{}}\"></a>", h, width_);
    text += subjectText(subjectLine);
  }
  text += HtmlText(body);
  detail_.Put(text);
  if (h % 100 == 0) detail_.End();
}

// The block goes to the summary page, and Put drops it when that page is not open. noHit_ adds the
// "No homolog identified." line to the main page.
void HtmlFolder::NoHit(std::string_view block) {
  if (!on_) return;
  noHit_ = true;
  summary_.Put(HtmlText(block));
}

// finished_ makes a repeat call do nothing. The streams end before the main page is built, so
// pages_ is final there.
void HtmlFolder::Finish(const HtmlRunInfo& info) {
  if (!on_ || finished_) return;
  finished_ = true;
  summary_.End();
  detail_.End();
  writePage(folder_ + sep_ + std::string(kHtmlMainPage), mainPage(info, pages_, noHit_));
  writePage(folder_ + sep_ + std::string(kHtmlViewerPage), viewerPage(JsmolUrl(info.jsmol, sep_)));
}

// Writes the whole page in one call. A failure is recorded with the guard's reason, and
// zu::WriteFile reports failure with a negative value.
void HtmlFolder::writePage(const std::string& path, std::string_view text) {
  OutputRefusal why = OutputRefusal::None;
  int err = 0;
  const bool written = guard_ ? guard_->WriteFile(path, text, why, &err) : zu::WriteFile(path, text) >= 0;
  if (!written) lost_.push_back({path, why, err});
}

}  // namespace korvu2
