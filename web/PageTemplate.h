// PageTemplate: the markers of the web directory's pages and what replaces them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "lang/Fd.h"
#include "web/ConfigEditor.h"

class Config;
class HTTPRequest;

// One page of one request: the pipeline works on the request's own copy of the
// template, in a fixed order, so that text a step inserts is seen by the later
// steps only (the refresh line's "@SERVER@" is filled in by the later step).
class PageTemplate {
 public:
  // `request` and `config` must outlive the template. `ownAddress` stands for the
  // server where the request named no usable host.
  PageTemplate(Config& config, HTTPRequest& request, std::string uri, std::string ownAddress);
  PageTemplate(const PageTemplate&) = delete;
  PageTemplate& operator=(const PageTemplate&) = delete;

  bool showLog = false;    // the request was a configuration POST to /config/support.html
  bool postError = false;  // the configuration POST failed
  int32_t interval = 0;    // refresh interval of the status page, 0 for none
  // The form of a configuration POST, whose page shows what was posted; nullptr for
  // a GET. Must outlive apply().
  const ConfigEditor::Form* form = nullptr;

  // Fewest seconds between two reloads that status pages ask for while the
  // configuration is in its error state.
  static constexpr int64_t kErrorReloadSeconds = 5;

  // Applies every insert to `page`. The configuration's exceptions, and "Cannot
  // open" of a fragment that cannot be read, leave it.
  void apply(std::string& page);

  // Replaces every `marker` of `page` from the start; inserted text is not looked at
  // again by the same call.
  static void replace(std::string& page, const std::string& marker, const std::string& replacement);
  // The markers that name the installation: "@CONFIGDIR@/", "@HTTPDIR@/" and
  // "@HOMEDIR@/" with the configured directories, "@LAYOUT@" with the layout script,
  // "@PRODUCT@" with the program's name.
  static void replaceInstallationMarkers(std::string& page, const Config& config);
  // The editor pages' "@" name "@" and "<!-- " name " -->" markers, with the values
  // of `form` where it names the item. The password's marker is always empty.
  static void replaceEditorValues(std::string& page, const Config& config,
                                  const ConfigEditor::Form* form = nullptr);
  static void replaceEditorWidgets(std::string& page, const Config& config,
                                   const ConfigEditor::Form* form = nullptr);
  // Marks each field of `page` that `form` refused: its control (the last
  // <input>, <select> or <textarea> of that name) is flagged invalid and followed
  // by the reason; the first one gets the focus. A field not on the page is only
  // named in the form's message.
  static void markFieldErrors(std::string& page, const ConfigEditor::Form& form);
  // True for the pages that get the editor's inserts.
  static bool isEditorPage(const std::string& uri, bool postError) { return uri.starts_with("/config/") || postError; }

  // A fragment or template of the web directory with the request's language
  // variants, read only when it is a regular file inside the web directory whose
  // path has no dot-file in it. Throws "Cannot open " + path.
  static std::string loadFile(const HTTPRequest& request, const std::string& httpDir, const std::string& path);
  // `path` opened for reading when it is a regular file whose real path lies inside
  // the real `httpDir` and whose name below `httpDir` has no part starting with ".";
  // an invalid descriptor otherwise. Nothing but such a file is ever opened for
  // reading, so a pipe or a device in the directory is never touched.
  static Fd openServable(const std::string& httpDir, const std::string& path);
  static bool isServable(const std::string& httpDir, const std::string& path) {
    return openServable(httpDir, path).valid();
  }

  // Where the logo comes from when it is not the server itself: "scheme://host:port"
  // of an absolute logoURL (as the page shows it), the host of one that starts with
  // "//"; "" for a logo of the server's own.
  std::string logoOrigin() const;

  // Status pages built since the start.
  static int64_t statusPageCount() { return statusPages_.load(); }

  // Where the configuration banner's "Solve" link leads for a server message with
  // the help text `help`: a help page or address the text names, else the page that
  // shows the text itself.
  static std::string helpTarget(const std::string& help);

 private:
  bool isEditorPage() const { return isEditorPage(uri_, postError); }
  // What "@SERVER@" and "@PORT@" become.
  std::string serverName() const;
  std::string port() const;
  std::string banner() const;
  std::string fragment(const std::string& name) const;

  Config& config_;
  HTTPRequest& request_;
  std::string uri_;
  std::string ownAddress_;
  std::string httpDir_;

  static std::atomic<int64_t> statusPages_;
  static std::atomic<int64_t> lastErrorReload_;
};
