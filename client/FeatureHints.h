// FeatureHints: what a server announces about itself in its greeting.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

class FeatureHints {
 public:
  // Takes the text of one greeting HINT line. Unknown hints are kept as flags, so
  // that a newer server's features can still be shown.
  void add(std::string_view hintText);

  bool has(const std::string& flag) const { return flags_.count(flag) != 0; }
  bool anonymousUse() const { return has("anonymousUse"); }
  bool audioCD() const { return has("audioCDSupport"); }
  bool mp3() const { return has("mp3"); }
  bool ogg() const { return has("ogg"); }
  bool managedAccounts() const { return has("managedAccounts"); }

  int maxCopies() const { return maxCopies_; }           // 1 when not announced
  int maxSpeed() const { return maxSpeed_; }             // 0 when not announced
  const std::vector<int>& defaultSpeeds() const { return defaultSpeeds_; }
  // The DVD media the writers can serve, empty for a CD-only server.
  const std::vector<std::string>& dvdMedia() const { return dvdMedia_; }
  // The hint texts in the order they came.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::set<std::string> flags_;
  std::vector<std::string> lines_;
  std::vector<int> defaultSpeeds_;
  std::vector<std::string> dvdMedia_;
  int maxCopies_ = 1;
  int maxSpeed_ = 0;
};
