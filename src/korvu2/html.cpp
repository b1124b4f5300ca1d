#include "korvu2/html.h"

namespace korvu2 {

std::string JsmolUrl(std::string_view location) { return std::string(location); }
std::string HtmlEscape(std::string_view text) { return std::string(text); }
std::string JsStringEscape(std::string_view text) { return std::string(text); }
std::string HtmlDetailPageName(std::int64_t n) { return "KorvuResults-" + std::to_string(n) + ".html"; }

void HtmlFolder::Page::Open(const std::string&) {}
void HtmlFolder::Page::Put(std::string_view) {}
void HtmlFolder::Page::Flush() {}
void HtmlFolder::Page::Close() {}

HtmlFolder::HtmlFolder(const ProgramTexts& texts) : texts_(texts) {}
HtmlFolder::~HtmlFolder() = default;
bool HtmlFolder::Setup(const std::string&) { return false; }
void HtmlFolder::ApplyListSizeRule(std::int64_t&, std::int64_t&) {}
void HtmlFolder::OpenSummary(int, std::int64_t) {}
void HtmlFolder::ListBegin() {}
void HtmlFolder::ListPosition(std::int64_t) {}
void HtmlFolder::Row(const HtmlRow&) {}
void HtmlFolder::ListEnd() {}
void HtmlFolder::Block(std::int64_t, bool, std::string_view, std::string_view, std::string_view) {}
void HtmlFolder::Finish(const HtmlRunInfo&) {}

}  // namespace korvu2
