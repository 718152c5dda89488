// AcceptLanguage: a request's language preferences, and the catalogues and file
// variants chosen by them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class AcceptLanguage {
 public:
  static constexpr int32_t kMaxEntries = 20;

  struct Entry {
    char language[3] = {0, 0, 0};  // two of a-z
    char country[3] = {' ', ' ', 0};  // two of A-Z, or two blanks for none
    int32_t quality = 100;  // 100 is q=1
    bool hasCountry() const { return country[0] != ' '; }
    // language, or language + "_" + country
    std::string tag() const;
  };

  AcceptLanguage();
  AcceptLanguage(const AcceptLanguage& other);
  AcceptLanguage& operator=(const AcceptLanguage& other);
  ~AcceptLanguage();

  // One word of an Accept-Language value, such as "de-DE" or "en;q=0.5": a new
  // entry after all entries of equal or higher quality, or nothing for a word that
  // names no language and once 20 entries are held.
  void add(const std::string& word);

  int32_t count() const { return count_; }
  const Entry& entry(int32_t i) const { return entries_[i]; }

  // Each operation below walks the preferences in order, and a preference that
  // names a country ("de-CH") stands for the country's form and then for the bare
  // language ("de_CH", then "de") before the next preference is tried.

  // The first preference for which the client program has a catalogue below
  // `httpDir`; empty when none has. The choice, and its country, is kept.
  const std::string& language(const std::string& httpDir);
  const std::string& country() const { return country_; }

  // The content of the first language variant of `path` that exists (the name with
  // "_" + tag before its last "."), else of `path` itself; plain English stops the
  // search at `path` when `path` exists. Throws "Cannot open " + path.
  // `reader`, when given, reads a file it may read into its text and says whether
  // it did; without one, any regular file is read.
  std::string loadFile(const std::string& path,
                       const std::function<bool(const std::string&, std::string*)>& reader = nullptr) const;

  // Replaces every "<i18n>" key "</i18n>" of `page` by the key's text in the
  // catalogues of `httpDir` ("messages_" + tag for each preference up to plain
  // English, then "messages"), or by the key itself; at most 1000 of them.
  void translate(std::string& page, const std::string& httpDir) const;

  // The value of `key` in one catalogue's text; false when the catalogue has no
  // line for it. A value continues over lines ending in a backslash.
  static bool lookup(const std::string& catalogue, const std::string& key, std::string* value);

  // One catalogue of a page's translation, with its lines indexed by key so that a
  // page of many keys is not one scan of the catalogue per key.
  struct Catalogue {
    explicit Catalogue(std::string content);
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;
    // What lookup() would find in the text.
    bool find(const std::string& key, std::string* value) const;

    const std::string text;
    std::unordered_map<std::string_view, size_t> index;  // key -> start of its first line
  };

 private:
  // The tags to try, in order: each preference's own, then its bare language when
  // it names a country; a tag that came earlier is not repeated.
  std::vector<std::string> tags() const;

  Entry entries_[kMaxEntries];
  int32_t count_ = 0;
  bool chosen_ = false;
  std::string language_;
  std::string country_;
};
