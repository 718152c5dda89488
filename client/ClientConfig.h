// ClientConfig: the server and account a user keeps in ~/.config/trvclient/config.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A small file of "key=value" lines (host=, port=, user=, password-file=), blank
// lines and "#" comments. The command line and the environment come before it.
class ClientConfig {
 public:
  std::optional<std::string> host;
  std::optional<int> port;
  std::optional<std::string> user;
  // The password of `user` on `host`: an absolute path, "~/" and names relative
  // to the file's directory resolved.
  std::optional<std::string> passwordFile;

  // ${XDG_CONFIG_HOME:-~/.config}/trvclient/config, as the XDG base directories
  // have it (a relative XDG_CONFIG_HOME counts as unset).
  static std::string defaultPath();

  // Reads the file at `path`; no file there is an empty configuration. Throws
  // Exception for a file that cannot be read or holds a wrong line, and for one
  // that others could change (it says where a password goes) or, when it names a
  // password file, read.
  static ClientConfig load(const std::string& path);

  // The lines of `text`, read from the file `path` (for messages and relative
  // names). Throws Exception naming the line for a wrong one.
  static ClientConfig parse(std::string_view text, const std::string& path);
};
