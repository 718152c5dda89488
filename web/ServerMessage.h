// ServerMessage: the server's configuration message as programs get it, its help
// included as plain text.
#pragma once

#include <string>

#include "web/StatusFeeds.h"

class Config;

class ServerMessage {
 public:
  // The help of a message as a reader would see it on the web: a help page below
  // "/config/error/" (its body, with the installation's paths filled in), or an
  // HTML hint, whose "[...]" commands become indented lines where the editor shows
  // them in grey boxes. Empty for another page (an editor page is a form, not
  // help) or one that cannot be read.
  static std::string helpText(const Config& config, const std::string& help);

  // The "message" member of the status document: null without a message, else
  // {"level", "error" (true from level 100 on), "text", "help" (helpText), and
  // "helpPage" (the page's path, or null for a hint)}.
  static StatusFeeds::Json json(const Config& config);
};
