// PageTemplate: the markers of the web directory's pages and what replaces them.
#include "web/PageTemplate.h"

#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "BuildSettings.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "lang/Exception.h"
#include "lang/HtmlText.h"
#include "lang/Log.h"
#include "lang/StringBuffer.h"
#include "reload/Connections.h"
#include "web/HTTPRequest.h"
#include "web/Status.h"

// Turns a page template into the page sent, by replacing literal markers in one string. apply()
// runs the steps in an order that matters: fragments and tables go in first, the markers they
// bring are filled by later steps, and translation comes near the end. Files of the web directory
// are read through loadFile() and openServable(), which judges the file actually reached and not
// just its name. The two static members are shared by the pages of all requests and are therefore
// atomic; the rest works on the caller's string.
std::atomic<int64_t> PageTemplate::statusPages_{0};
// In seconds of std::time. The 0 at the start lets the first status page in the error state ask
// for a reload at once.
std::atomic<int64_t> PageTemplate::lastErrorReload_{0};

namespace {

// An empty result means the path could not be resolved, for instance because it does not exist;
// openServable() refuses the file then.
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// "/srv/web//" becomes "/srv/web/"; both "/" and an empty name become "/".
std::string withOneSlash(std::string dir) {
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/";
}

// `marker` followed by "/" becomes `dir` with one "/"; a bare marker stays.
void replaceDirectory(std::string& page, const std::string& marker, const std::string& dir) {
  // Spares building the strings on pages without the marker.
  if (page.find(marker) == std::string::npos) return;
  PageTemplate::replace(page, marker + "/", withOneSlash(dir));
}

}  // namespace

PageTemplate::PageTemplate(Config& config, HTTPRequest& request, std::string uri, std::string ownAddress)
    : config_(config), request_(request), uri_(std::move(uri)), ownAddress_(std::move(ownAddress)) {
  // Read once, so the fragments and the language lookups of one page use the same directory.
  httpDir_ = config_.getActiveValue(ConfigKey::httpDir).str();
}

void PageTemplate::replaceInstallationMarkers(std::string& page, const Config& config) {
  replaceDirectory(page, "@CONFIGDIR@", config.file().dir());
  replaceDirectory(page, "@HTTPDIR@", config.getActiveValue(ConfigKey::httpDir).str());
  replaceDirectory(page, "@HOMEDIR@", config.homeDir);
  replace(page, "@LAYOUT@", TRV_LAYOUT_SCRIPT);
  replace(page, "@PRODUCT@", "TRVserver");
}

void PageTemplate::replace(std::string& page, const std::string& marker, const std::string& replacement) {
  // An empty marker is found at every position, so the loop below would never end.
  if (marker.empty()) return;
  Log& log = theLog();
  bool tracing = log.tracing("HTTPServer::replace");
  if (tracing) log.trace("HTTPServer::replace", "length %zu", page.size());
  size_t pos = 0;
  while ((pos = page.find(marker, pos)) != std::string::npos) {
    page.replace(pos, marker.size(), replacement);
    // Steps over the inserted text. Without this a replacement that contains its own marker, like
    // the refresh line that begins with "<head>" again, would be replaced forever.
    pos += replacement.size();
    if (tracing) log.trace("HTTPServer::replace", "length %zu", page.size());
  }
}

Fd PageTemplate::openServable(const std::string& httpDir, const std::string& path) {
  // No part of the name as asked for may be hidden.
  std::string name = path.starts_with(httpDir) ? path.substr(httpDir.size()) : path;
  // Looks at the first character of each part. In "/css/.x" the scan stops at 1, finds the "/" at
  // 4, skips to 5 and refuses the dot there. A part ".." begins with a dot too and is refused the
  // same way.
  for (size_t at = 0;;) {
    while (at < name.size() && name[at] == '/') at++;
    if (at < name.size() && name[at] == '.') return Fd();
    at = name.find('/', at);
    if (at == std::string::npos) break;
  }
  // A handle on whatever the name leads to, without opening it; then its real path.
  Fd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!handle.valid()) return Fd();
  // This link stands for the file the handle holds, whatever happens to `path` after the open.
  std::string self = "/proc/self/fd/" + std::to_string(handle.get());
  char target[PATH_MAX];
  // readlink() writes no final zero, so the text is taken by its length below.
  ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
  std::string real;
  if (n > 0) {
    real.assign(target, static_cast<size_t>(n));
  } else {
    // Used where the link cannot be read; the name is then resolved a second time.
    real = realPath(path);
  }
  // The directory is resolved as well, because `real` has no symbolic links left and would not
  // match a root that is reached through one.
  std::string root = realPath(httpDir);
  if (root.empty() || real.empty()) return Fd();
  // The final "/" keeps "/srv/web2/a" from counting as inside "/srv/web". The root "/" has it
  // already.
  if (root != "/") root += "/";
  if (!real.starts_with(root)) return Fd();
  // Nor may the file it leads to be hidden.
  for (size_t at = root.size() - 1; at != std::string::npos; at = real.find('/', at + 1)) {
    // The loop starts at the root's final "/", so only parts below the root are tested; a
    // directory above it may begin with a dot.
    if (at + 1 < real.size() && real[at + 1] == '.') return Fd();
  }
  struct stat st;
  // Directories, pipes and devices end here, before anything is opened for reading.
  if (::fstat(handle.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  // Opened through the handle's link and not through `path`, so the file read is the one checked
  // above even if the name has been changed to lead elsewhere in between.
  return Fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
}

// AcceptLanguage decides which names to try; the function passed to it only reads one candidate.
// Returning false means that this name gave no text, because it is not servable or a read failed.
std::string PageTemplate::loadFile(const HTTPRequest& request, const std::string& httpDir, const std::string& path) {
  return request.acceptLanguage().loadFile(path, [&](const std::string& p, std::string* text) {
    Fd file = openServable(httpDir, p);
    if (!file.valid()) return false;
    // A candidate whose read failed halfway may have left bytes in the string.
    text->clear();
    struct stat st;
    // The size only saves reallocations; the loop reads up to the real end of the file.
    if (::fstat(file.get(), &st) == 0 && st.st_size > 0) text->reserve(static_cast<size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      // A signal interrupted the call before it delivered data, so it is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      text->append(buffer, static_cast<size_t>(n));
    }
  });
}

std::string PageTemplate::fragment(const std::string& name) const {
  return loadFile(request_, httpDir_, httpDir_ + "/" + name);
}

// Scans for pairs of "@" and looks up the text between them as an item name. Where the lookup
// throws, the text stays in the page and the scan goes on behind the second "@".
void PageTemplate::replaceEditorValues(std::string& page, const Config& config, const ConfigEditor::Form* form) {
  size_t pos = 0;
  for (;;) {
    size_t first = page.find('@', pos);
    if (first == std::string::npos) return;
    size_t second = page.find('@', first + 1);
    if (second == std::string::npos) return;
    // Names of up to 22 characters are looked up: with the first "@" at 100, a second one at 123
    // is accepted and one at 124 is passed over.
    if (second - first > 23) {
      pos = second + 1;
      continue;
    }
    std::string name = page.substr(first + 1, second - first - 1);
    try {
      const ConfigItem& item = config.getItem(ConfigKey::named(name.c_str()));
      // Null without a form or where the form did not post this item; the configured value is
      // shown then.
      const std::string* posted = form != nullptr ? form->posted(item) : nullptr;
      std::string text;
      // No page ever carries a password, the one typed in included.
      if (!item.name.equals("password")) {
        TmpString value(item.editorValue().toString());
        text = HtmlText::escape(posted != nullptr ? std::string_view(*posted) : value->view());
      }
      std::string marker = "@" + name + "@";
      // Every occurrence; the scan goes on after the one found here.
      std::string before = page.substr(0, first);
      // replace() works from the start of its string, so the part already scanned is split off and
      // stays as it is.
      std::string rest = page.substr(first);
      replace(rest, marker, text);
      page = before + rest;
      // Continues behind the value just inserted, so that an "@" inside it does not open a marker.
      pos = first + text.size();
    } catch (Exception* e) {
      // These exceptions are thrown as pointers, and the handler has to delete them.
      std::unique_ptr<Exception> owned(e);
      theLog().trace("HTTPServer::serve", "replace error: %s", owned->text());
      pos = second + 1;
    }
  }
}

// Works like replaceEditorValues(), but on HTML comments that name a boolean item, each of which
// becomes a checkbox. A comment for which a lookup throws stays in the page, where browsers do not
// show it.
void PageTemplate::replaceEditorWidgets(std::string& page, const Config& config, const ConfigEditor::Form* form) {
  static const std::string kOpen = "<!-- ";
  static const std::string kClose = " -->";
  size_t pos = 0;
  for (;;) {
    size_t open = page.find(kOpen, pos);
    if (open == std::string::npos) return;
    size_t close = page.find(kClose, open + kOpen.size());
    if (close == std::string::npos) return;
    // Set before the lookup, so a comment that is skipped or throws is not found again.
    pos = close + kClose.size();
    // The distance includes the 5 characters of the opening, so names of up to 24 characters are
    // looked up.
    if (close - open > 29) continue;
    std::string name = page.substr(open + kOpen.size(), close - open - kOpen.size());
    try {
      bool checked = config.getEditorBoolean(ConfigKey::named(name.c_str()));
      const ConfigItem& item = config.getItem(ConfigKey::named(name.c_str()));
      // A posted value that was refused is not parsed; the box shows the configured state instead.
      const std::string* posted =
          form != nullptr && form->error(item.name.str()) == nullptr ? form->posted(item) : nullptr;
      if (posted != nullptr) checked = ConfigTable::parseBoolean(posted->c_str());
      // A browser sends nothing for an unchecked box. The hidden field of the same name makes sure
      // "off" arrives; a checked box sends "on" after it.
      std::string widget = "<input type=\"hidden\" name=\"" + name + "\" value=\"off\"><input type=\"checkbox\" name=\"" +
                           name + "\" value=\"on\"" + (checked ? " checked=\"checked\"" : "") + "> " + name;
      std::string marker = kOpen + name + kClose;
      std::string before = page.substr(0, open);
      std::string rest = page.substr(open);
      replace(rest, marker, widget);
      page = before + rest;
      pos = open + widget.size();
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().trace("HTTPServer::serve", "replace error: %s", owned->text());
    }
  }
}

// Works in two passes: the first finds the control of each refused field while the page is
// unchanged, the second inserts the flags and reasons.
void PageTemplate::markFieldErrors(std::string& page, const ConfigEditor::Form& form) {
  struct Field {
    size_t tagStart;
    std::string element;
    std::string name;
    // Points into form.errors, which is not changed while this runs.
    const std::string* reason;
  };
  std::vector<Field> fields;
  for (const auto& [name, reason] : form.errors) {
    const std::string attribute = "name=\"" + HtmlText::escape(name) + "\"";
    // Searches backwards because replaceEditorWidgets() puts a hidden input of the same name
    // before the checkbox, and the visible one is to be marked. The test for 0 keeps `at - 1` from
    // wrapping around.
    for (size_t at = page.rfind(attribute); at != std::string::npos && at > 0; at = page.rfind(attribute, at - 1)) {
      size_t open = page.rfind('<', at);
      // A ">" between the "<" and the attribute means the match is plain text and not part of a
      // tag.
      if (open == std::string::npos || page.find('>', open) < at) continue;
      std::string element;
      for (const char* tag : {"input", "select", "textarea"}) {
        size_t n = std::strlen(tag);
        // The character after the element's name must end it, so a longer name that merely begins
        // with "input" does not match.
        if (page.compare(open + 1, n, tag) == 0 && open + 1 + n < page.size() &&
            (page[open + 1 + n] == ' ' || page[open + 1 + n] == '\n')) {
          element = tag;
        }
      }
      // Some other element has the name, such as a form or an anchor; the search goes on towards
      // the start of the page.
      if (element.empty()) continue;
      fields.push_back({open, element, name, &reason});
      break;
    }
  }
  // From the end of the page, so that the places found before stay where they are;
  // the focus goes to the field that comes first.
  std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tagStart > b.tagStart; });
  for (size_t i = 0; i < fields.size(); i++) {
    const Field& f = fields[i];
    size_t tagEnd = page.find('>', f.tagStart);
    if (tagEnd == std::string::npos) continue;
    std::string id = HtmlText::escape(f.name) + "-error";
    std::string flags = " aria-invalid=\"true\" aria-describedby=\"" + id + "\"";
    // The order is descending, so the last entry is the first field on the page.
    if (i + 1 == fields.size()) flags += " autofocus";
    // In a tag that ends in "/>" the flags must go before the slash.
    page.insert(page[tagEnd - 1] == '/' ? tagEnd - 1 : tagEnd, flags);
    // Keeps tagEnd on the ">", which the insertion has moved: 50 becomes 90 with 40 characters of
    // flags.
    tagEnd += flags.size();
    // The reason follows the whole control.
    size_t after = tagEnd + 1;
    if (f.element != "input") {
      size_t close = page.find("</" + f.element + ">", tagEnd);
      // The 3 counts "</" and ">", so for "select" this is 9 characters past the start of the
      // closing tag. Without a closing tag the reason follows the opening one.
      if (close != std::string::npos) after = close + f.element.size() + 3;
    }
    page.insert(after, "<span class=\"field-error\" id=\"" + id + "\">" + *f.reason + "</span>");
  }
}

std::string PageTemplate::helpTarget(const std::string& help) {
  return help.starts_with("/") || help.starts_with("http://") ? help : "/config/error/help.html";
}

std::string PageTemplate::banner() const {
  std::string message;
  std::string help;
  int32_t level = config_.message().get(&message, &help);
  if (message.empty()) return "";
  // ServerMessage::json() draws the line at the same level, so change both together: 99 is still a
  // warning, 100 an error.
  bool error = level >= 100;
  std::string link;
  // The link would lead readers of the error pages to where they already are.
  if (!uri_.starts_with("/config/error")) {
    link = "&nbsp;&nbsp;<a href=\"" + HtmlText::escape(helpTarget(help)) + "\"><i18n>Solve</i18n>...</a>";
  }
  // A message the catalogues know ("Reload config pending") is read in the
  // reader's language; the others, which name files and values, as they are.
  return std::string("<table bgcolor=") + (error ? "\"#FF8080\"" : "\"#FFFF80\"") +
         " cellspacing=5 width=\"100%\" class=\"banner\">\n<tr><td><b>" +
         (error ? "<i18n>Server Configuration Error</i18n>" : "<i18n>Server Configuration Warning</i18n>") +
         "</b></td></tr>\n<tr><td><i18n>" + HtmlText::escape(message) + "</i18n>" + link + "</td></tr>\n</table>\n<br>\n";
}

void PageTemplate::apply(std::string& page) {
  Status& status = Status::instance();

  // The built page takes the place of the whole template, but still passes through the later
  // steps.
  if (uri_ == "/about.html") page = status.aboutPage(config_);
  if (uri_ == "/status.html") {
    if (config_.message().level() >= 100) {
      // Every status page of a broken server would otherwise run the whole reload.
      int64_t now = std::time(nullptr);
      int64_t last = lastErrorReload_.load();
      // With the last request at 1000, a page at 1004 asks for nothing and one at 1005 does. If
      // two pages get here together, the exchange succeeds for one of them only, so one reload is
      // requested.
      if (now - last >= kErrorReloadSeconds && lastErrorReload_.compare_exchange_strong(last, now)) {
        Connections::instance().requestReload();
      }
    }
    int64_t number = ++statusPages_;
    replace(page, "@STATUSNO@", std::to_string(number));
    // Takes a function and not the finished text, so a table is built only for a page that has its
    // marker.
    auto insert = [&](const char* marker, const std::function<std::string()>& build) {
      if (page.find(marker) != std::string::npos) replace(page, marker, build());
    };
    insert("<!-- CDROMs -->", [&] { return status.cdromsTable(); });
    insert("<!-- connects -->", [&] { return status.connectsTable(config_); });
    insert("<!-- sessions -->", [&] { return status.sessionsTable(config_); });
    insert("<!-- statistics -->", [&] { return status.statisticsTable(); });
    insert("<!-- store -->", [&] { return status.storeTable(config_); });
    insert("<!-- writers -->", [&] { return status.writersTable(config_); });
  }
  if (uri_ == "/config.html" && page.find("<!-- config -->") != std::string::npos) {
    replace(page, "<!-- config -->", ConfigEditor::summary(config_));
  }

  if (isEditorPage()) {
    std::string help;
    config_.message().get(nullptr, &help);
    if (!help.empty()) {
      // `help` is a copy, so its brackets can be turned into grey boxes without touching the
      // stored message.
      replace(help, "[", "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n");
      replace(help, "]", "\n</tr></td></table>\n");
      replace(page, "<!-- firstErrorHelp -->", help);
    }
    if (page.find("<!-- menu -->") != std::string::npos) {
      std::string menu = fragment("config/menu");
      // An empty fragment leaves the marker, which is an HTML comment and does not show.
      if (!menu.empty()) replace(page, "<!-- menu -->", menu);
    }
    if (showLog && page.find("<!-- log -->") != std::string::npos) {
      TmpString log(theLog().takeMemoryLog());
      replace(page, "<!-- log -->", HtmlText::escape(log->view()));
    }
    if (page.find("<!-- writeBox -->") != std::string::npos) {
      std::string box = fragment("config/writeBox");
      if (!box.empty()) replace(page, "<!-- writeBox -->", box);
    }
    if (page.find("<!-- writers -->") != std::string::npos) {
      replace(page, "<!-- writers -->", ConfigEditor::speedTable(config_, form));
    }
    // What the editor said to this POST, beside its password field.
    replace(page, "<!-- editorMessage -->", form != nullptr ? form->message : "");
    // The menu, the write box and the speed table have to be in the page by now, or the item
    // markers they bring would stay unfilled.
    replaceEditorValues(page, config_, form);
    replaceEditorWidgets(page, config_, form);
    // Comes after the widgets, because it looks for the name attributes they insert.
    if (form != nullptr) markFieldErrors(page, *form);
  }

  if (page.find("<head>") != std::string::npos) {
    std::string head = fragment("head");
    // The fragment takes the place of the tag, so it must contain "<head>" itself; otherwise the
    // refresh line below finds nothing to replace.
    if (!head.empty()) replace(page, "<head>", head);
    if (interval > 0) {
      std::string n = std::to_string(interval);
      replace(page, "<head>",
              "<head>\n<meta http-equiv=\"Refresh\" content=\"" + n + "; url=http://@SERVER@:@PORT@/status.html?interval=" +
                  n + "\">");
    }
  }
  if (page.find("<body>") != std::string::npos) {
    std::string header = fragment("header");
    // The banner comes along with the header: where that fragment is empty, no banner is shown.
    if (!header.empty()) replace(page, "<body>", header + banner());
    std::string footer = fragment("footer");
    if (!footer.empty()) replace(page, "</body>", footer);
  }
  replace(page, "@AUTHOR@", HtmlText::escape(TRV_AUTHOR));
  replace(page, "@AUTHORHOME@", TRV_AUTHOR_HOME);
  replaceInstallationMarkers(page, config_);
  const String& logo = config_.getActiveValue(ConfigKey::logoURL);
  if (!logo.isEmpty()) {
    // The address may contain "@SERVER@" and "@PORT@", which are filled in below; logoOrigin()
    // fills them in the same way.
    replace(page, "<!-- logo -->", "<img align=\"right\" src=\"" + logo.str() + "\" alt=\"Logo\">");
  }
  // Asked before the next replacement removes the marker. "@COUNTRY@" is filled in only on pages
  // that also have "@LANGUAGE@".
  bool namesLanguage = page.find("@LANGUAGE@") != std::string::npos;
  std::string language = request_.acceptLanguage().language(httpDir_);
  replace(page, "@LANGUAGE@", language);
  if (namesLanguage) replace(page, "@COUNTRY@", request_.acceptLanguage().country());
  if (page.find("@LOCALES@") != std::string::npos) {
    std::string locales;
    const AcceptLanguage& prefs = request_.acceptLanguage();
    for (int32_t i = 0; i < prefs.count(); i++) locales += (i > 0 ? ", " : "") + prefs.entry(i).tag();
    replace(page, "@LOCALES@", locales);
  }
  replace(page, "@SERVER@", serverName());
  replace(page, "@PORT@", port());
  replace(page, "@PRODUCT@", "TRVserver");
  replace(page, "@PROJECTHOME@", TRV_PROJECT_HOME);
  replace(page, "@StringBufferExisting@", std::to_string(StringBuffer::liveCount()));
  replace(page, "@StringBufferNo@", std::to_string(StringBuffer::constructedCount()));
  replace(page, "@VERSION@", TRV_VERSION);
  // After the inserts, so that their "<i18n>" texts, such as the banner's, are translated too. The
  // date and time follow, so a translated text may contain their markers.
  if (page.find("<i18n>") != std::string::npos) request_.acceptLanguage().translate(page, httpDir_);

  time_t now = std::time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  // "<dd/>" decides for the whole date: a page with only "<yyyy/>" keeps it unreplaced.
  if (page.find("<dd/>") != std::string::npos) {
    char text[16];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024" and "01".
    std::snprintf(text, sizeof text, "%04d", local.tm_year + 1900);
    replace(page, "<yyyy/>", text);
    std::snprintf(text, sizeof text, "%02d", local.tm_mon + 1);
    replace(page, "<mm/>", text);
    std::snprintf(text, sizeof text, "%02d", local.tm_mday);
    replace(page, "<dd/>", text);
  }
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  replace(page, "<time/>", clock);
}

std::string PageTemplate::serverName() const { return request_.hasUsableHost() ? request_.host() : ownAddress_; }

std::string PageTemplate::port() const {
  // Keeps the low 16 bits, so a port held as the negative number -25536 is shown as 40000.
  return std::to_string(static_cast<uint16_t>(config_.getActiveInt(ConfigKey::portNo)));
}

std::string PageTemplate::logoOrigin() const {
  std::string logo = config_.getActiveValue(ConfigKey::logoURL).str();
  replace(logo, "@SERVER@", serverName());
  replace(logo, "@PORT@", port());
  // The position where the host begins; 0 marks an address without a host.
  size_t host = logo.starts_with("http://") ? 7 : logo.starts_with("https://") ? 8 : logo.starts_with("//") ? 2 : 0;
  if (host == 0) return "";  // on the server itself
  // The search starts at the host, so the slashes before it do not end the origin. "//cdn/a.png"
  // is cut at 5 to "//cdn" and returned as "cdn".
  std::string origin = logo.substr(0, logo.find_first_of("/?#", host));
  // Without a scheme of its own the logo takes the page's, and so does a bare host.
  return host == 2 ? origin.substr(2) : origin;
}
