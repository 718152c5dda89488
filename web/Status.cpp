// Status: what the status page shows, built as ready table rows, and the About page.
#include "web/Status.h"

#include <ctime>
#include <memory>
#include <vector>

#include "BuildSettings.h"
#include "burn/History.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/HtmlText.h"
#include "lang/Log.h"
#include "lang/Thread.h"
#include "proc/WriterStatus.h"
#include "reload/Connections.h"
#include "store/Store.h"
#include "web/StatusServer.h"

namespace {

// Renders the server's live state as HTML strings: table rows for the status page and the complete
// About page. Each row builder fetches its values anew on every call, from the configuration, the
// store, the history or the writer table, and wraps them in cells. The object has no data of its
// own, so calls share nothing through it. The history has to be loaded by start before the session
// and statistics rows can include earlier runs. Where no store exists yet, its figures become
// question marks instead of failing the page.
constexpr const char* kCellStart = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
constexpr const char* kCellEnd = "</td>";

// Puts the content into the cell as it stands, which lets callers pass markup and translation
// keys. Text from users, tools or the configuration therefore has to go through HtmlText::escape
// first.
std::string cell(const std::string& content) { return kCellStart + content + kCellEnd; }
std::string cell(int64_t n) { return cell(std::to_string(n)); }

}  // namespace

Status& Status::instance() {
  // Created on the first call and not deleted, so the reference handed out stays valid to the end
  // of the process.
  static Status* status = new Status;
  return *status;
}

Status::Status() { theLog().trace("Status", "Status::Status()"); }

void Status::start(Config& config) {
  // A history that cannot be read is logged and start-up goes on. The exception arrives as a
  // pointer, which the unique_ptr below takes over and frees.
  try {
    History::instance().readHistory();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kError, String::tmp.append("readHistory: ")->append(owned->message));
  }
  if (config.statusPortNo != 0) {
    // The thread object is handed over to Thread::start. A result other than 0 is logged, and
    // start still returns normally.
    int result = Thread::start(std::make_unique<StatusServer>(config.statusPortNo));
    if (result != 0) theLog().writef(Log::kError, "cannot start the status server: %d", result);
  }
}

std::string Status::cdromsTable() const { return ""; }

std::string Status::connectsTable(const Config& config) const {
  std::shared_ptr<Store> store = Store::current();
  // Each row holds a label, the current value and the limit. Without a store the number of open
  // projects shows as a question mark, while its limit still comes from the configuration.
  return "<tr>\n" + cell("<i18n>Connections</i18n>") + cell(Connections::instance().count()) +
         cell(config.getActiveInt(ConfigKey::maxOpenConnections)) + "</tr><tr>\n" + cell("<i18n>Projects</i18n>") +
         (store ? cell(store->openSessions()) : cell("?")) + cell(config.getActiveInt(ConfigKey::maxOpenSessions)) +
         "</tr>\n";
}

std::string Status::sessionsTable(const Config& config) const {
  std::string out =
      "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n"
      "<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n></th>"
      "<th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>\n"
      "</tr>\n";
  int32_t length = config.getActiveInt(ConfigKey::historyLength);
  // The entry's row already holds its cells, so it goes between the row tags without cell().
  for (const History::Entry& e : History::instance().newest(length)) out += "<tr>" + e.row + "</tr>\n";
  return out;
}

std::string Status::statisticsTable() const {
  History::Counters c = History::instance().counters();
  // The second value column adds the earlier total to the count of this run. Megabytes are summed
  // before the division, which drops the remainder: 1000 earlier and 100 new give 1100 / 1024 = 1,
  // while dividing each first would give 0.
  return "<tr>" + cell("<i18n>Sessions</i18n>") + cell(c.sessionsOK) + cell(c.sessionsOKBefore + c.sessionsOK) +
         "</tr>\n" + "<tr>" + cell("<i18n>GB written</i18n>") + cell(c.mbOK / 1024) +
         cell((c.mbOKBefore + c.mbOK) / 1024) + "</tr>\n";
}

std::string Status::storeTable(const Config& config) const {
  // Held for the whole method, so the store stays alive even if another one becomes current
  // meanwhile.
  std::shared_ptr<Store> store = Store::current();
  std::string quota =
      std::to_string(config.getActiveInt(ConfigKey::maxMBytesPerSession)) + " <i18n>MB</i18n> <i18n>per project</i18n>";
  if (!store) return "<tr>" + cell("? <i18n>projects</i18n>") + cell(quota) + "</tr><tr>" +
                     cell("? <i18n>MB</i18n>") + cell("? <i18n>MB</i18n>") + "</tr>\n";
  return "<tr>" + cell(std::to_string(store->sessionsTotal()) + " <i18n>projects</i18n>") + cell(quota) +
         "</tr><tr>" + cell(std::to_string(store->sizeKB() / 1024) + " <i18n>MB</i18n>") +
         cell(std::to_string(store->limitKB() / 1024) + " <i18n>MB</i18n>") + "</tr>\n";
}

std::string Status::timeLeft(int64_t deadline, int64_t now) {
  // A deadline that has passed counts as 0, not as a negative time. With 3725 seconds left, 3725 /
  // 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5, which gives 01:02:05. From 100 hours on the first
  // part grows wider.
  int64_t left = deadline > now ? deadline - now : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(left / 3600),
                static_cast<long long>(left / 60 % 60), static_cast<long long>(left % 60));
  return text;
}

std::string Status::writersTable(const Config& config) const {
  // Indexed by the writer's state, so the order must follow the state numbers, and a state added
  // up to kReading needs its entry here. The null entries must not reach the assignment to text
  // below, since a std::string cannot be made from a null pointer.
  static const char* const kBusy[] = {
      nullptr,
      nullptr,
      "<i18n>blanking CD-RW</i18n> (cdrecord)",
      "<i18n>creating image</i18n> (mkisofs)",
      "<i18n>writing</i18n> (cdrecord)",
      "<i18n>fixating</i18n> (cdrecord)",
      "<i18n>verifying</i18n>",
      "<i18n>reading</i18n>",
  };
  bool showUsers = config.getActiveBoolean(ConfigKey::showUsers);
  // Taken once, so that all countdowns in the table refer to the same moment.
  int64_t now = std::time(nullptr);
  std::string out;
  // The table of the last load: a reload beside this page builds its own.
  std::shared_ptr<const std::vector<WriterEntry>> writers = config.writers().snapshot();
  int32_t count = static_cast<int32_t>(writers->size());
  for (int32_t i = 0; i < count; i++) {
    const WriterEntry& writer = (*writers)[i];
    const WriterStatus& status = WriterStatus::entry(i);
    // Read once into a local: the state can change meanwhile, and the branches and the index into
    // kBusy must see the same value.
    int32_t state = status.state.load();
    std::string text;
    // The percentage stands in the last column unless the writer is free, which leaves it blank,
    // or reserved, which puts the time left there.
    std::string last = "&nbsp;" + std::to_string(status.percent.load()) + "%";
    if (state == WriterStatus::kFree) {
      text = "<i18n>free</i18n>";
      last = "&nbsp;";
    } else if (state == WriterStatus::kReserved) {
      text = "<i18n>reserved</i18n>";
      // Without showUsers the row still says that the writer is reserved, but not by whom.
      if (showUsers) {
        WriterStatus::Holder holder = status.holder();
        text += " <i18n>by</i18n> " + HtmlText::escape(holder.user) + "@" + HtmlText::escape(holder.host);
      }
      last = timeLeft(status.deadline.load(), now);
    } else if (state > 0 && state <= WriterStatus::kReading) {
      text = kBusy[state];
    }
    out += "<tr>" + cell(i + 1) + cell(HtmlText::escape(writer.description)) +
           cell(HtmlText::escape(writer.mediaText)) + kCellStart + text + kCellEnd + kCellStart + last + kCellEnd +
           "</tr>";
  }
  return out;
}

std::string Status::aboutPage(const Config& config) const {
  struct Tool {
    const char* name;
    const char* home;
    bool nameIsLink;  // the link text is the name, followed by the version
  };
  static const Tool kTools[] = {
      {"cdrdao", "https://cdrdao.sourceforge.net/", true},
      {"cdrecord", "https://salsa.debian.org/debian/cdrkit", false},
      {"dvd+rw-tools", "http://fy.chalmers.se/~appro/linux/DVD+RW/", true},
      {"mpg123", "https://www.mpg123.de/", true},
      {"ogg123", "https://xiph.org/vorbis/", true},
      {"sox", "https://sourceforge.net/projects/sox/", true},
  };
  auto link = [](const std::string& href, const std::string& text) {
    // Escapes the address but not the text, which goes in as HTML; callers escape a version before
    // passing it.
    return "<a href=\"" + HtmlText::escape(href) + "\">" + text + "</a>";
  };
  std::string tools;
  for (const Tool& t : kTools) {
    std::string version = config.toolVersions().get(t.name);
    // A tool without a known version gets no row.
    if (version.empty()) continue;
    std::string shown = HtmlText::escape(version);
    std::string href = t.home;
    if (std::string(t.name) == "cdrecord" && version.find("dummy") != std::string::npos) href = TRV_PROJECT_HOME;
    // With nameIsLink the name is the link and the version follows it as plain text; otherwise, as
    // for cdrecord, the version itself is the link.
    tools += "<tr>" + cell(t.nameIsLink ? link(href, t.name) + " " + shown : link(href, shown)) + "</tr>\n";
  }
  tools +=
      "<tr>" +
      cell(link("https://salsa.debian.org/debian/cdrkit", HtmlText::escape(config.toolVersions().get("mkisofs")))) +
      "</tr>\n";

  std::string grid = "<table class=\"grid\" bgcolor=\"<i18n>colorTableGrid</i18n>\" cellspacing=\"1\" cellpadding=\"4\">\n";
  std::string header = "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\"><th>";
  return std::string(
             "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
             "\"http://www.w3.org/TR/html4/loose.dtd\">\n") +
         "<html>\n<head>\n<title>TRVserver - <i18n>About</i18n></title>\n</head>\n\n<body>\n" +
         "<table class=\"about\" width=\"100%\">\n<tr><td colspan=\"2\" align=\"center\">\n" +
         "<h2>" TRV_PRODUCT "</h2>\n" + "<h3><i18n>A network CD and DVD writing server by</i18n> " +
         link(TRV_AUTHOR_HOME, HtmlText::escape(TRV_AUTHOR)) + "</h3>\n</td></tr>\n" + "<tr><td valign=\"top\">\n" +
         grid + header + "<i18n>Translation</i18n></th></tr>\n<tr>" + cell("<i18n>Translator(s)</i18n>") +
         "</tr>\n</table>\n</td>\n" + "<td valign=\"top\">\n" + grid + header +
         "<i18n>The local</i18n> TRVserver <i18n>uses</i18n>\n</th></tr>\n" + tools + "</table>\n</td></tr>\n" +
         "</table>\n" + "</body>\n</html>\n";
}
