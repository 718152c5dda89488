// HtmlText: text made safe to stand inside an HTML page.
#pragma once

#include <string>
#include <string_view>

namespace HtmlText {

// `text` with "&", "<", ">", '"', "'" and "@" written as character references, so that
// a name a user chose shows as itself and never as markup, nor as one of the page
// markers that are replaced after it was inserted. Other bytes pass unchanged.
std::string escape(std::string_view text);

}  // namespace HtmlText
