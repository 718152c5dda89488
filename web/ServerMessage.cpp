// ServerMessage: the server's configuration message for the status document.
#include "web/ServerMessage.h"

#include <unistd.h>

#include "config/Config.h"
#include "lang/Fd.h"
#include "lang/HtmlText.h"
#include "web/PageTemplate.h"
#include "web/StatusFeeds.h"

namespace {

// Gives programs the configuration message that PageTemplate::banner() shows to readers. json()
// takes level, text and help from the configuration, and helpText() turns the help into plain
// text, either from a help page read by pageBody() or from the hint itself.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The page's text between "<body>" and "</body>" (all of it without them); empty
// when it cannot be read. Help pages are small: more than 1 MiB is no help page.
std::string pageBody(const std::string& httpDir, const std::string& uri) {
  // `uri` begins with "/", which is why the caller removes the directory's trailing slashes first.
  Fd file = PageTemplate::openServable(httpDir, httpDir + uri);
  if (!file.valid()) return "";
  std::string page;
  char buffer[16384];
  for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
    page.append(buffer, static_cast<size_t>(n));
    if (page.size() > (1 << 20)) return "";
  }
  size_t body = page.find("<body>");
  // 6 is the length of "<body>": with the tag at 40 the text starts at 46.
  size_t start = body == std::string::npos ? 0 : body + 6;
  size_t end = page.find("</body>", start);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string ServerMessage::helpText(const Config& config, const std::string& help) {
  std::string html;
  if (help.starts_with("/")) {
    // Only help pages are read. Any ".." is refused as well, since it could lead from the prefix
    // to another page.
    if (!help.starts_with("/config/error/") || help.find("..") != std::string::npos) return "";
    html = pageBody(withoutTrailingSlashes(config.getActiveValue(ConfigKey::httpDir).str()), help);
    PageTemplate::replaceInstallationMarkers(html, config);
  } else {
    html = help;
    // Done before plainText(), which gets the brackets as block quotes.
    PageTemplate::replace(html, "[", "<blockquote>");
    PageTemplate::replace(html, "]", "</blockquote>");
  }
  return HtmlText::plainText(html);
}

StatusFeeds::Json ServerMessage::json(const Config& config) {
  std::string text;
  std::string help;
  int32_t level = config.message().get(&text, &help);
  // A null pointer becomes the JSON value null.
  if (text.empty()) return nullptr;
  bool page = help.starts_with("/");
  return {{"level", level},
          {"error", level >= 100},
          {"text", text},
          {"help", helpText(config, help)},
          {"helpPage", page ? StatusFeeds::Json(help) : StatusFeeds::Json()}};
}
