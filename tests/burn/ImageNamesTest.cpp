// Tests of the names check before an image run: the UTF-8 reading and the tree walk.
#include "burn/ImageNames.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

namespace fs = std::filesystem;

TEST(ImageNamesTest, Utf8AsAStrictConverterReadsIt) {
  struct Case {
    const char* text;
    bool utf8;
  } cases[] = {
      {"plain", true},
      {"\xc3\xbc" "ber \xe2\x82\xac \xf0\x9f\x8e\xb5", true},  // two, three and four bytes
      {"\xfc" "ber", false},                                  // Latin-1
      {"\xc0\xaf", false},                                    // overlong "/"
      {"\xe0\x80\xaf", false},                                // overlong in three bytes
      {"\xed\xa0\x80", false},                                // a surrogate
      {"\xf4\x90\x80\x80", false},                            // beyond U+10FFFF
      {"cut \xe2\x82", false},                                // a sequence cut short
      {"\x80", false},                                        // a lone continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageNames::isUtf8(c.text), c.utf8) << ImageNames::shown(c.text);
    EXPECT_TRUE(ImageNames::isUtf8(ImageNames::repairedUtf8(c.text))) << ImageNames::shown(c.text);
  }
  EXPECT_EQ(ImageNames::repairedUtf8("a\xfc" "b\xc3\xbc"), "a_b\xc3\xbc");
  EXPECT_EQ(ImageNames::shown("d/b\xfc r%"), "d/b%FC%20r%25");
}

TEST(ImageNamesTest, CharsetFollowsTheStoreAndHfs) {
  EXPECT_STREQ(ImageNames::inputCharset({.utf8 = false, .joliet = true, .hfs = false}), "iso8859-1");
  EXPECT_STREQ(ImageNames::inputCharset({.utf8 = true, .joliet = true, .hfs = false}), "utf-8");
  // genisoimage has no UTF-8 converter for HFS; the names it then takes are ASCII.
  EXPECT_STREQ(ImageNames::inputCharset({.utf8 = true, .joliet = true, .hfs = true}), "iso8859-1");
}

TEST(ImageNamesTest, TreeWalkFollowsLinksAndNamesTheFirstBadEntry) {
  TempDir track;
  TempDir server;
  fs::create_directories(server.path() + "/shared");
  std::ofstream(server.path() + "/shared/caf\xe9.txt") << "x";
  fs::create_directories(track.path() + "/good/\xc3\xa4");
  std::ofstream(track.path() + "/good/\xc3\xa4/ok.txt") << "x";
  const ImageNames::Rules utf8Joliet = {.utf8 = true, .joliet = true, .hfs = false};
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkTree(track.path(), utf8Joliet); }), "");

  // A linked directory of the server is written as its content: its names count.
  ASSERT_EQ(::symlink((server.path() + "/shared").c_str(), (track.path() + "/good/linked").c_str()), 0);
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkTree(track.path(), utf8Joliet); }),
            "not a UTF-8 file name: good/linked/caf%E9.txt");
  // A loop of links is walked once.
  fs::remove(server.path() + "/shared/caf\xe9.txt");
  ASSERT_EQ(::symlink(track.path().c_str(), (server.path() + "/shared/back").c_str()), 0);
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkTree(track.path(), utf8Joliet); }), "");
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkTree(track.path(), {.utf8 = true, .joliet = false, .hfs = true}); })
                .rfind("HFS cannot take the non-ASCII file name good/", 0),
            0u);
  // Rock Ridge alone writes the bytes as they are.
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkTree(track.path(), {.utf8 = true, .joliet = false, .hfs = false}); }),
            "");
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkTree(track.path() + "/missing", utf8Joliet); }), "");
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkText("volume ID", "v\xfc", utf8Joliet); }), "not a UTF-8 volume ID");
  EXPECT_EQ(thrownMessage([&] { ImageNames::checkText("volume ID", "v\xfc", {.utf8 = false, .joliet = true}); }), "");
}

}  // namespace
