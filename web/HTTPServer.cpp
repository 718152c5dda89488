// HTTPServer: answers the one HTTP request of a connection, or hands the connection
// to the writer protocol when the request's method is "TRVP".
#include "web/HTTPServer.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>

#include "accounts/LoginDelay.h"
#include "BuildSettings.h"
#include "config/Config.h"
#include "lang/ControlCharacters.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/PrintWriter.h"
#include "lang/Socket.h"
#include "reload/Connections.h"
#include "web/ConfigEditor.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/PageTemplate.h"
#include "web/ServerNames.h"
#include "web/StatusFeeds.h"
#include "web/WriterProtocolHandOff.h"

namespace {

// Takes one connection through one request. run() reads the head under a limit, leaves a "TRVP"
// connection to the writer protocol, reads a configuration form, waits for a serving slot and then
// goes to serve(), configurationPost() or answer(). serve() sends a feed, a plain file or a page
// put together by PageTemplate; configurationPost() changes the settings under the edit lock and
// then sends its page through serve() too. The slots, the waiting launch arguments and the
// password delays are shared by the connections and live in statics that are made on first use and
// not deleted.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Launch arguments waiting for the client program's JNLP download.
struct LaunchArguments {
  std::mutex lock;  // guards the three below
  // Finished argument elements, ready to go into a page; empty means that nothing is waiting.
  std::string arguments;
  std::string peer;
  time_t when = 0;
};

// One place for the whole process, not one per peer, so a second registration has to wait for the
// first to age.
LaunchArguments& launchArguments() {
  static LaunchArguments* pending = new LaunchArguments;
  return *pending;
}

// The requests being answered, in all and per peer address. A request takes a slot
// of its peer's share first, then one of all: a peer beyond its share waits behind
// its own requests, and each slot given back wakes one waiter only.
class ServingSlots {
 public:
  using Clock = std::chrono::steady_clock;

  bool acquire(const std::string& peer, Clock::time_point deadline) {
    std::shared_ptr<Share> share = shareOf(peer);
    if (!share->slots.try_acquire_until(deadline)) {
      leave(peer);
      return false;
    }
    if (!all_.try_acquire_until(deadline)) {
      // Here the share's slot is already held and must go back too, or the peer would have one
      // turn fewer for as long as its share lives.
      share->slots.release();
      leave(peer);
      return false;
    }
    return true;
  }

  void release(const std::string& peer) {
    all_.release();
    // leave() may have dropped the share from the table, but the pointer it returns keeps the
    // semaphore alive for this release.
    leave(peer)->slots.release();
  }

 private:
  struct Share {
    std::counting_semaphore<HTTPServer::kMaxServingPerPeer> slots{HTTPServer::kMaxServingPerPeer};
    int32_t users = 0;  // guarded by lock_: requests that hold or wait for a slot of it
  };

  // The share of `peer`, counted as used once more.
  std::shared_ptr<Share> shareOf(const std::string& peer) {
    std::lock_guard<std::mutex> guard(lock_);
    std::shared_ptr<Share>& share = shares_[peer];
    if (!share) share = std::make_shared<Share>();
    // Waiting requests count as well: were the share dropped while one waits, the next request
    // would get a fresh semaphore and the peer could pass its limit of 16.
    share->users++;
    return share;
  }

  // The share of `peer` is used once less; it leaves the table with its last user.
  std::shared_ptr<Share> leave(const std::string& peer) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = shares_.find(peer);
    std::shared_ptr<Share> share = found->second;
    if (--share->users <= 0) shares_.erase(found);
    return share;
  }

  std::counting_semaphore<HTTPServer::kMaxServing> all_{HTTPServer::kMaxServing};
  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<Share>> shares_;  // guarded by lock_
};

ServingSlots& servingSlots() {
  static auto* slots = new ServingSlots;
  return *slots;
}

// Holds one of the slots for requests being answered.
class ServingSlot {
 public:
  // peer_ is declared before held_ and so is set first, which acquire() relies on; the parameter
  // has been moved from by then. Waits until the deadline at most.
  ServingSlot(std::string peer, std::chrono::steady_clock::time_point deadline)
      : peer_(std::move(peer)), held_(servingSlots().acquire(peer_, deadline)) {}
  ~ServingSlot() {
    if (held_) servingSlots().release(peer_);
  }
  ServingSlot(const ServingSlot&) = delete;
  ServingSlot& operator=(const ServingSlot&) = delete;
  bool held() const { return held_; }

 private:
  const std::string peer_;
  const bool held_;
};

}  // namespace

int32_t HTTPServer::takeInterval(std::string& uri) {
  static const std::string kPrefix = "/status.html?interval=";
  if (!uri.starts_with(kPrefix)) return 0;
  int64_t value = 0;
  // Capping after each digit keeps the number from overflowing however many follow: "999999" runs
  // 9, 99, 999, 9999, then 99999 becomes 86400, and 864009 becomes 86400 again. The first other
  // character ends the number, so "30&x" gives 30.
  for (size_t i = kPrefix.size(); i < uri.size() && uri[i] >= '0' && uri[i] <= '9'; i++) {
    value = value * 10 + (uri[i] - '0');
    if (value > kMaxInterval) value = kMaxInterval;
  }
  uri = "/status.html";
  return static_cast<int32_t>(value);
}

std::string HTTPServer::clientProgramPage(const std::string& httpDir, const std::string& uri) {
  std::string result = uri;
  bool pluginCheck = uri.ends_with("/4MJR.html") || uri.ends_with("/4pluginIE.html") || uri.ends_with("/4pluginRSA.html");
  if (uri == "/Vellumforge/4netscape.html") {
    if (!exists(httpDir + "/Vellumforge/4netscape/swing.jar")) result = "/Vellumforge/4netscape/swing.html";
    pluginCheck = true;
  }
  // Both the archive and a file named after this build's version must be there; if either is
  // missing, the information page replaces the result, also the swing.html chosen above.
  if (pluginCheck && (!exists(httpDir + "/Vellumforge/4pluginRSA/Vellumforge.jar") ||
                      !exists(httpDir + "/Vellumforge/4pluginRSA/version-" TRV_VERSION))) {
    result = "/Vellumforge/4pluginRSA/info.html";
  }
  return result;
}

void HTTPServer::registerLaunchArguments(const std::string& peer, std::string& uri) {
  size_t at = uri.find(".jnlp?");
  if (at == std::string::npos) return;
  // The offsets split behind the suffix: for "/a.jnlp?x&y" at is 2, the query is "x&y" and the URI
  // becomes "/a.jnlp", without the question mark.
  std::string query = uri.substr(at + 6);
  uri.resize(at + 5);
  LaunchArguments& pending = launchArguments();
  std::unique_lock<std::mutex> guard(pending.lock);
  while (!pending.arguments.empty()) {
    // insertLaunchArguments() leaves the entry in place, so only age ends this wait: an entry more
    // than 10 seconds old gives way to the newcomer.
    if (std::time(nullptr) - pending.when > 10) {
      pending.arguments.clear();
      break;
    }
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    guard.lock();
  }
  std::string arguments;
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    // Each part between ampersands becomes one element: "x&y" gives two. An empty query still
    // gives one empty element, so a registration never looks like an empty place.
    arguments += "<argument>" + query.substr(start, amp == std::string::npos ? std::string::npos : amp - start) +
                 "</argument>\n\t\t";
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  pending.arguments = arguments;
  pending.peer = peer;
  pending.when = std::time(nullptr);
}

void HTTPServer::insertLaunchArguments(const std::string& peer, std::string& page) {
  LaunchArguments& pending = launchArguments();
  std::lock_guard<std::mutex> guard(pending.lock);
  // A stale entry or one of another peer leaves the page as it is. The entry is not cleared, so
  // the same peer can fetch the file again within the 19 seconds, unless a newer registration has
  // replaced it.
  if (pending.arguments.empty() || pending.peer != peer || std::time(nullptr) - pending.when > 19) return;
  size_t at = page.find("<argument>");
  // A file without arguments of its own gets them at the end of its application's part.
  if (at == std::string::npos) at = page.find("</application-desc>");
  if (at == std::string::npos) return;
  page.insert(at, pending.arguments);
  theLog().write(Log::kError, String::tmp.append("Insert args: ")->append(pending.arguments));
}

int64_t HTTPServer::statusPageCount() { return PageTemplate::statusPageCount(); }

LoginDelay& HTTPServer::passwordDelays() {
  static LoginDelay* delays = new LoginDelay;
  return *delays;
}

std::unique_ptr<HTTPResponse> HTTPServer::notFoundPage(HTTPRequest& request) {
  auto response = std::make_unique<HTTPResponse>();
  try {
    Config& config = Config::instance();
    std::string httpDir = withoutTrailingSlashes(config.getActiveValue(ConfigKey::httpDir).str());
    std::string page = PageTemplate::loadFile(request, httpDir, httpDir + "/404.html");
    // Built as its own page, whatever the address asked for.
    PageTemplate pipeline(config, request, "/404.html", socket_.getLocalAddress());
    pipeline.apply(page);
    response->setStatus(404);
    response->setContent(std::move(page), "text/html");
    response->allowImagesFrom(pipeline.logoOrigin());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kDetail, String::tmp.append("404.html: ")->append(owned->message));
    return HTTPResponse::notFound();
  }
  return response;
}

void HTTPServer::answer(HTTPRequest& request, PrintWriter& out, int32_t status) {
  std::unique_ptr<HTTPResponse> response = status == 404 ? notFoundPage(request) : HTTPResponse::notImplemented();
  try {
    if (strcasecmp(request.method().c_str(), "HEAD") == 0) {
      response->writeHeader(out);
    } else {
      response->write(out);
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kState, String::tmp.append(owned->message));
  }
  HTTPResponse::logAccess(socket_, request, *response);
}

void HTTPServer::run() {
  Log& log = theLog();
  log.write(Log::kHttp, String::tmp.append("HTTPServer::run() start ")->append(socket_.getFd()));
  BufferedInputStream& input = socket_.getInputStream();
  // One deadline for the head, the form and the wait for a slot: a head that takes 4 seconds
  // leaves 6 for the rest.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  input.setLimits(deadline, kMaxHead);
  HTTPRequest request(input);
  // The limits come off before the hand-off, as a writer connection may last longer and send more
  // than a request head.
  input.clearLimits();
  if (writerProtocol_ != nullptr && strcasecmp(request.method().c_str(), "TRVP") == 0) {
    // A writer client that would rather not wait out the silence: the rest of the
    // connection is the writer protocol, exactly as after the silence.
    writerProtocol_->serveWriterProtocol(socket_);
    log.write(Log::kHttp, "HTTPServer::run() end");
    return;
  }
  const std::string peer = socket_.getPeerAddress().str();
  const bool web = HTTPRequest::isWebMethod(request.method());
  // Two dots anywhere refuse the URI, even inside a name as in "/a..b", before it is ever joined
  // to the web directory.
  const bool badUri = web && (request.uri().find("..") != std::string::npos || !request.uri().starts_with("/"));
  const char* method = request.method().c_str();
  const bool get = strcasecmp(method, "GET") == 0 || strcasecmp(method, "HEAD") == 0;
  const bool configPost = !badUri && strcasecmp(method, "POST") == 0 && request.uri().starts_with("/config/");
  // A form is read whole before a slot is taken: a peer that sends it slowly holds
  // nothing but its own connection.
  std::string form;
  // Stays false for a refused form as well, which then ends in the 501 below like a POST outside
  // "/config/".
  bool formRead = configPost && receiveForm(request, input, deadline, form);
  // Held until run() returns, through building and sending the answer; a hand-off has returned
  // before this and takes no slot.
  ServingSlot slot(peer, deadline);
  if (!slot.held()) throw new Exception("too many web requests at once");
  PrintWriter out(socket_.getFd());
  if (web) {
    log.write(Log::kHttp, String::tmp.append(peer)
                              ->append(" <")
                              ->append(request.method())
                              ->append("> <")
                              ->append(request.uri())
                              ->append("> <")
                              ->append(request.protocol())
                              ->append(">"));
  }
  if (badUri) {
    answer(request, out, 404);
  } else if (get) {
    try {
      std::string uri = request.uri();
      if (uri.ends_with(".html")) {
        uri =
            clientProgramPage(withoutTrailingSlashes(Config::instance().getActiveValue(ConfigKey::httpDir).str()), uri);
      }
      if (uri.ends_with("/")) uri += "index.html";
      // The rewritten URI goes back into the request, because serve() reads it from there:
      // "/docs/" arrives as "/docs/index.html".
      request.setUri(uri);
      serve(request, out, false, false);
      log.write(Log::kHttp, "HTTPServer::run() OK");
    } catch (Exception* e) {
      // serve() handles failures of the sending itself, so what arrives here comes from preparing
      // the answer, and a 404 can still be sent.
      std::unique_ptr<Exception> owned(e);
      log.write(Log::kHttp, String::tmp.append("HTTPServer::run() 404: ")->append(owned->message));
      answer(request, out, 404);
    }
  } else if (configPost && formRead) {
    configurationPost(request, form, out);
  } else {
    answer(request, out, 501);
  }
  log.write(Log::kHttp, "HTTPServer::run() end");
}

bool HTTPServer::receiveForm(HTTPRequest& request, BufferedInputStream& input,
                             std::chrono::steady_clock::time_point deadline, std::string& form) {
  Log& log = theLog();
  Config& config = Config::instance();
  const std::string& uri = request.uri();
  std::string peer = socket_.getPeerAddress().str();
  log.write(Log::kState, String::tmp.append("POST ")->append(uri));
  // The origin is judged before the body is read. A request without one passes the second test,
  // since there is no name to compare.
  const char* foreign = nullptr;
  if (!request.fromSameSite()) {
    foreign = "sent for the site ";
  } else if (!request.origin().empty() && !ServerNames::isOwn(request.originHost(), socket_.getLocalAddress(),
                                                              config.getActiveValue(ConfigKey::serverNames).str())) {
    // A name that is not the server's led the browser here: a page of that name's
    // site may be speaking to it (DNS rebinding).
    foreign = "sent for a name that is not the server's (see serverNames): ";
  }
  if (foreign != nullptr) {
    log.write(Log::kError, String::tmp.append(peer)
                               ->append(": POST ")
                               ->append(uri)
                               ->append(" refused, ")
                               ->append(foreign)
                               ->append(withoutControlCharacters(request.origin())));
    return false;
  }
  try {
    // The same deadline goes on, with the size limit of a form in place of the head's; both ways
    // out clear it again.
    input.setLimits(deadline, HTTPRequest::kMaxFormBody);
    form = request.decodeFormBody(input);
    input.clearLimits();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    input.clearLimits();
    log.write(Log::kState,
              String::tmp.append(peer)->append(": POST ")->append(uri)->append(" refused, ")->append(owned->message));
    return false;
  }
  return true;
}

// The lock covers the password check and the change, while flags carry the outcome out of it:
// showLog, postError and reload decide what happens after the release.
void HTTPServer::configurationPost(HTTPRequest& request, const std::string& text, PrintWriter& out) {
  Log& log = theLog();
  Config& config = Config::instance();
  std::string uri = request.uri();
  std::string peer = socket_.getPeerAddress().str();
  ConfigEditor::Form form;
  bool showLog = false;
  bool postError = false;
  bool reload = false;
  {
    std::lock_guard<std::mutex> edit(config.editLock);
    // Looked at under the lock, where the failures are recorded, so that a peer's
    // POSTs sent at once are not all tried before the first failure counts.
    int64_t waitMs = passwordDelays().waitLeftMs(peer, LoginDelay::nowMs(), kFirstPasswordDelayMs,
                                                 kLongestPasswordDelayMs);
    if (waitMs > 0) {
      // Answered at once, without a look at the password: the guesser waits on its
      // own side and holds nothing of the server's meanwhile.
      int64_t seconds = (waitMs + 999) / 1000;
      log.write(Log::kError, String::tmp.append("POST ")
                                 ->append(uri)
                                 ->append(" from ")
                                 ->append(peer)
                                 ->append(" refused: a wrong password lately, ")
                                 ->append(seconds)
                                 ->append(" s to wait"));
      form.message = ConfigEditor::redMessage("<i18n>Wrong password lately: try again in</i18n> " +
                                              std::to_string(seconds) + " s");
      if (uri == "/config/support.html") uri = "/support.html";
      postError = true;
    } else {
      try {
        ConfigEditor::post(config, text, form);
        // Reached only when post() did not throw. Other errors, handled last below, neither clear
        // nor add to the peer's record.
        passwordDelays().forget(peer);
        if (uri == "/config/support.html") {
          if (config.message().level() <= 99) config.message().clear();
          showLog = true;
        } else {
          reload = true;
        }
      } catch (ConfigEditor::WrongPassword* e) {
        // WrongPassword has to be caught ahead of Exception, which it derives from, or a wrong
        // password would not be recorded.
        std::unique_ptr<Exception> owned(e);
        log.write(Log::kDetail, String::tmp.append(owned->message));
        log.write(Log::kError,
                  String::tmp.append("Invalid password from ")->append(peer)->append(" for POST ")->append(uri));
        passwordDelays().recordFailure(peer, LoginDelay::nowMs());
        if (uri == "/config/support.html") uri = "/support.html";
        postError = true;
      } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        log.write(Log::kDetail, String::tmp.append(owned->message));
        postError = true;
      }
    }
  }
  // The reload takes the connections' lock and then the edit lock: never ask for it
  // while holding the edit lock.
  if (reload) {
    Connections::instance().requestReload();
    // Asked after requestReload(), so the text tells whether the reload is still pending.
    form.message = ConfigEditor::savedMessage(Connections::instance().reloadIsPending(),
                                              Connections::instance().count(), config.message().level());
  }
  // serve() takes the page from the request, so a changed address has to be set first.
  request.setUri(uri);
  try {
    serve(request, out, showLog, postError, &form);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kDetail, String::tmp.append("HTTPServer::configurationPost() 501: ")->append(owned->message));
    answer(request, out, 501);
  }
}

void HTTPServer::serve(HTTPRequest& request, PrintWriter& out, bool showLog, bool postError,
                       const ConfigEditor::Form* form) {
  Config& config = Config::instance();
  std::string uri = request.uri();
  // This call and registerLaunchArguments() cut their query off uri, and the shortened one goes
  // into the request before a path or a page is made from it.
  int32_t interval = takeInterval(uri);
  std::string peer = socket_.getPeerAddress().str();
  registerLaunchArguments(peer, uri);
  request.setUri(uri);
  std::string httpDir = withoutTrailingSlashes(config.getActiveValue(ConfigKey::httpDir).str());
  bool head = strcasecmp(request.method().c_str(), "HEAD") == 0;

  HTTPResponse response;
  if (uri == "/status.json" || uri == "/metrics") {
    if (uri == "/status.json") {
      response.setContent(StatusFeeds::json(config), "application/json");
    } else {
      response.setContent(StatusFeeds::metrics(config), "text/plain; version=0.0.4");
    }
  } else {
    std::string path = withoutTrailingSlashes(httpDir + "/" + uri);
    if (isDirectory(path)) path += "/index.html";
    // Without an index page of its own the site opens with the status page; the request is changed
    // too, so the access line shows "/status.html".
    if (!exists(path) && uri == "/index.html") {
      uri = "/status.html";
      request.setUri(uri);
      path = withoutTrailingSlashes(httpDir + "/" + uri);
    }
    bool html = path.ends_with(".html") || path.ends_with(".htm");
    bool jnlp = path.ends_with(".jnlp");
    if (!html && !jnlp) {
      Fd file = PageTemplate::openServable(httpDir, path);
      if (!file.valid()) throw new Exception(String::tmp.append("Cannot open ")->append(path));
      response.setFile(std::move(file), path);
      response.setCaching(HTTPResponse::Caching::kStatic);
    } else {
      std::string page = PageTemplate::loadFile(request, httpDir, path);
      PageTemplate pipeline(config, request, uri, socket_.getLocalAddress());
      // These fields have to be set before apply() runs; form is null unless a configuration POST
      // came this way.
      pipeline.showLog = showLog;
      pipeline.postError = postError;
      pipeline.interval = interval;
      pipeline.form = form;
      pipeline.apply(page);
      if (page.find("utf-8") != std::string::npos) {
        // 0xF6 is the Latin-1 o with umlaut and does not occur in valid UTF-8, so a page that
        // names utf-8 gets the two-byte form. The step of 2 passes the bytes just written: a hit
        // at 5 goes on at 7.
        for (size_t i = 0; (i = page.find('\xF6', i)) != std::string::npos; i += 2) page.replace(i, 1, "\xC3\xB6");
      }
      if (jnlp) insertLaunchArguments(peer, page);
      // Comes after every change to page, because the length line is made from it here.
      response.setContent(std::move(page), html ? "text/html" : "application/x-java-jnlp-file");
      if (PageTemplate::isEditorPage(uri, postError)) response.denyFraming();
      response.allowImagesFrom(pipeline.logoOrigin());
    }
  }
  try {
    if (head) {
      response.writeHeader(out);
    } else {
      response.write(out);
    }
  } catch (Exception* e) {
    // Caught here so that run() does not put a 404 behind an answer already begun.
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kState, String::tmp.append(owned->message));
  }
  HTTPResponse::logAccess(socket_, request, response);
}
