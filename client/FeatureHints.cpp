// FeatureHints: what a server announces about itself in its greeting.
#include "client/FeatureHints.h"

#include <cstdlib>
#include <sstream>

namespace {

bool readInt(const std::string& word, int& out) {
  if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  out = std::atoi(word.c_str());
  return true;
}

}  // namespace

void FeatureHints::add(std::string_view hintText) {
  std::string text(hintText);
  lines_.push_back(text);
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return;

  const std::string& key = words[0];
  int value = 0;
  if (key == "maxCopies" && words.size() == 2 && readInt(words[1], value)) {
    maxCopies_ = value;
  } else if (key == "maxSpeed" && words.size() == 2 && readInt(words[1], value)) {
    maxSpeed_ = value;
  } else if (key == "defaultSpeed") {
    defaultSpeeds_.clear();
    for (size_t i = 1; i < words.size(); ++i) {
      if (readInt(words[i], value)) defaultSpeeds_.push_back(value);
    }
  } else if (key.rfind("DVD", 0) == 0) {
    // The media list is the one hint whose words are media names; a medium that
    // two writers serve is named twice.
    dvdMedia_.clear();
    for (const std::string& medium : words) {
      bool known = false;
      for (const std::string& m : dvdMedia_) known = known || m == medium;
      if (!known) dvdMedia_.push_back(medium);
    }
  }
  flags_.insert(key);
}
