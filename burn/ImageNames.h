// ImageNames: the character set mkisofs reads a session's names in, and the check that
// every name of an image can be written in it.
//
// The server stores the names of an upload as the protocol decoded them: UTF-8 with
// `useUTF8`, one Latin-1 byte per character without it. mkisofs converts them for the
// Joliet and HFS trees from the character set it is told, and gives up halfway
// through a write (after cdrecord has begun on the fly) on a name it cannot convert.
// So the names are looked at before a writer is reserved, and mkisofs is never left
// to guess the set from the daemon's locale.
#pragma once

#include <string>
#include <string_view>

class ImageNames {
 public:
  // What the image's names must be fit for.
  struct Rules {
    bool utf8 = false;    // names are stored as UTF-8 (useUTF8), else as Latin-1
    bool joliet = false;  // a Joliet tree is made
    bool hfs = false;     // an HFS tree is made
  };

  // The "-input-charset" of mkisofs: "utf-8" for UTF-8 names, "iso8859-1" for Latin-1
  // ones. HFS knows no UTF-8 converter; with HFS the names are read as Latin-1, which
  // is the same for the only names it then takes (plain ASCII, see check).
  static const char* inputCharset(const Rules& rules);

  // Walks the tree below `root` as mkisofs sees it (links followed) and throws an
  // Exception naming the first entry mkisofs could not write under `rules`, by its
  // path below `root`: "not a UTF-8 file name: ..." for a UTF-8 store with Joliet,
  // "HFS cannot take the non-ASCII file name ..." for a UTF-8 store with HFS. A
  // missing root is nobody's name and passes.
  static void checkTree(const std::string& root, const Rules& rules);
  // Throws "not a UTF-8 <what>" when `text` would stop mkisofs: a Joliet image of a
  // UTF-8 store whose header text is no UTF-8.
  static void checkText(const char* what, std::string_view text, const Rules& rules);
  // `text` with every byte that starts no UTF-8 character replaced by "_", for the
  // header texts nobody can correct (the user's name, the organization).
  static std::string repairedUtf8(std::string_view text);

  // True for UTF-8 as a strict converter takes it: no overlong forms, no surrogates,
  // nothing above U+10FFFF, no sequence cut short.
  static bool isUtf8(std::string_view text);
  static bool isAscii(std::string_view text);
  // A name as an error text shows it: bytes outside printable ASCII, and "%", as
  // "%XX", the escape a client sends to name that byte.
  static std::string shown(std::string_view name);
};
