// HtmlText: text made safe to stand inside an HTML page, and the text of a piece of
// HTML for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace HtmlText {

// `text` with "&", "<", ">", '"', "'" and "@" written as character references, so that
// a name a user chose shows as itself and never as markup, nor as one of the page
// markers that are replaced after it was inserted. Other bytes pass unchanged.
std::string escape(std::string_view text);

// What a reader sees of the simple HTML of the help pages and hints, as plain text:
// paragraphs, headings and tables separated by one empty line, "<br>" a line
// break, list items as "  - " lines, the lines of "<blockquote>" indented by four
// blanks, and so the lines of "<pre>", which are kept as they are; character
// references decoded, other tags and comments dropped, runs of
// white space outside "<pre>" one blank. Any input gives some text; markup that
// does not close ends with the input.
std::string plainText(std::string_view html);

}  // namespace HtmlText
