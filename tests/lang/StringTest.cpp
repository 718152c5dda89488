// Tests of String, StringBuffer, the tmp chains, Boolean and the tokenizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lang/Boolean.h"
#include "lang/Exception.h"
#include "lang/Integer.h"
#include "lang/NoSuchElementException.h"
#include "lang/String.h"
#include "lang/StringBuffer.h"
#include "lang/StringTokenizer.h"
#include "support/ThrownMessage.h"

namespace {

// Both chains start at the one shared String::tmp, yet each TmpString ends up holding a String of
// its own, so the second chain cannot disturb the first. Afterwards tmp has length 0 again and the
// next chain starts without leftovers.
TEST(StringTmp, ChainMakesIndependentTemporariesAndLeavesTmpEmpty) {
  TmpString a(String::tmp.append("a")->append(1));
  TmpString b(String::tmp.append("b")->append(int64_t{-20})->append('!'));
  EXPECT_EQ(a->str(), "a1");
  EXPECT_EQ(b->str(), "b-20!");
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->isTemporary());
  EXPECT_EQ(String::tmp.length(), 0);
}

TEST(StringTmp, FreeLeavesNamedStringIntact) {
  String named("keep me");
  // named lives on the stack and its destructor still runs at the end of the test, so free may
  // release temporaries only.
  String::free(&named);
  EXPECT_EQ(named.str(), "keep me");
  String::free(nullptr);  // does nothing
}

TEST(StringTmp, AdoptTakesOverATemporary) {
  String target("old");
  // The chain's text replaces "old", but its temporary mark does not come along: target stays a
  // named string that free leaves alone.
  target.adopt(String::tmp.append("new ")->append(42));
  EXPECT_EQ(target.str(), "new 42");
  EXPECT_FALSE(target.isTemporary());
}

TEST(StringText, NullTextReadsNull) {
  EXPECT_EQ(String(static_cast<const char*>(nullptr)).str(), "<null>");
  String s("x");
  s.append(static_cast<const char*>(nullptr));
  EXPECT_EQ(s.str(), "x<null>");
}

TEST(StringText, IndexErrorsCarryTheirMessages) {
  String abc("abc");
  // The exception leaves substring before delete receives a pointer. The delete only matters if a
  // String is returned after all, which would otherwise leak.
  EXPECT_EQ(thrownMessage([&] { delete abc.substring(2, 1); }),
            "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 3");
  EXPECT_EQ(thrownMessage([&] { abc.charAt(3); }), "StringBuffer::charAt: index = 3, len = 3");
  EXPECT_EQ(thrownMessage([&] { abc.charAt(-1); }), "StringBuffer::charAt: index = -1, len = 3");
  StringBuffer buffer("abc");
  EXPECT_EQ(thrownMessage([&] { buffer.setCharAt(5, 'x'); }), "StringBuffer::setCharAt: index = 5, len = 3");
  // The index is checked before the write, so a rejected setCharAt leaves the text as it was.
  EXPECT_EQ(buffer.view(), "abc");
}

TEST(StringText, SearchesAndComparisons) {
  String abc("abc");
  // An empty needle matches even behind the last character, so the last match is the length, 3.
  EXPECT_EQ(abc.lastIndexOf(""), 3);
  EXPECT_EQ(abc.indexOf("c", 3), -1);
  EXPECT_EQ(abc.indexOf("c", 1), 2);
  EXPECT_EQ(abc.indexOf("zz"), -1);
  EXPECT_TRUE(abc.startsWith(""));
  EXPECT_TRUE(abc.endsWith("bc"));
  EXPECT_TRUE(abc.equalsIgnoreCase("ABC"));
  EXPECT_FALSE(abc.equalsIgnoreCase("ABCD"));
  EXPECT_LT(abc.compareIgnoreCase("ABD"), 0);
  // Unlike the toString results further down, a substring is not marked temporary. The caller owns
  // it and has to delete it.
  std::unique_ptr<String> tail(abc.substring(1));
  EXPECT_EQ(tail->str(), "bc");
  EXPECT_FALSE(tail->isTemporary());
}

TEST(StringText, CharactersAreSignExtendedBytes) {
  String s("\xff");
  // The byte 0xff is 255 unsigned; widened as a signed char it becomes 255 - 256 = -1.
  EXPECT_EQ(s.charAt(0), -1);
}

TEST(StringText, StripTrailingSlashes) {
  // All trailing slashes go, except that a text of nothing but slashes keeps one: "//" becomes
  // "/", while "/a//" loses both.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"}, {"//", "/"}, {"/a//", "/a"}, {"a/", "a"}, {"a", "a"}, {"", ""}};
  for (auto [in, out] : cases) {
    String s(in);
    s.stripTrailingSlashes();
    EXPECT_EQ(s.str(), out) << in;
  }
}

TEST(StringBufferOps, GrowthInsertAndDelete) {
  StringBuffer b(0, 16);
  b.ensureCapacity(1);
  EXPECT_EQ(b.capacity(), 16);
  b.ensureCapacity(40);
  // A request for 1 fits and changes nothing. A request for 40 ends at 48, the next multiple of
  // 16, not at 40 itself.
  EXPECT_EQ(b.capacity(), 48);
  b.append("held");
  // The text grows from "held" to "-7held", then "-7<held", then "-7<held0"; inserting at length()
  // is allowed and appends.
  b.insert(0, int32_t{-7});
  b.insert(2, "<");
  b.insert(b.length(), int64_t{0});
  EXPECT_EQ(b.view(), "-7<held0");
  // The end 100 lies behind the length 8 and is cut to it, so everything from index 2 on goes.
  b.deleteRange(2, 100);
  EXPECT_EQ(b.view(), "-7");
  // The source buffer dies at the end of this statement, so the part must hold its own characters.
  // The end index is exclusive: 1 to 3 gives two characters.
  std::unique_ptr<StringBuffer> part(StringBuffer("hello").substring(1, 3));
  EXPECT_EQ(part->view(), "el");
  EXPECT_EQ(part->capacity(), 2);
}

TEST(BooleanParse, WordsBlanksAndErrors) {
  // Case and surrounding blanks or tabs are ignored. A blank inside a word, as in "o n" below, is
  // an error.
  const std::pair<const char*, bool> good[] = {
      {" On\t", true}, {"TRUE", true}, {"1", true}, {"off", false}, {"\tFalse ", false}, {"0", false}};
  for (auto [text, value] : good) EXPECT_EQ(Boolean::parseBoolean(text), value) << text;
  for (const char* bad : {"yes", "", "o n", "2"})
    EXPECT_EQ(thrownMessage([&] { Boolean::parseBoolean(bad); }), "invalid boolean") << bad;
}

TEST(ValueObjects, InstanceOfAndToString) {
  Boolean t(true);
  Integer n(-12);
  String s("x");
  EXPECT_TRUE(t.instanceOf("Boolean"));
  EXPECT_TRUE(n.instanceOf("Object"));
  EXPECT_FALSE(n.instanceOf("integer"));
  EXPECT_FALSE(s.instanceOf("Integer"));
  std::unique_ptr<String> a(t.toString()), b(n.toString()), c(s.toString());
  EXPECT_EQ(a->str(), "true");
  EXPECT_EQ(b->str(), "-12");
  EXPECT_EQ(c->str(), "x");
  // Results can be handed on like any tmp chain.
  EXPECT_TRUE(a->isTemporary() && b->isTemporary() && c->isTemporary());
}

TEST(ExceptionText, FormatsAndCutsAt4095) {
  std::unique_ptr<Exception> e(new Exception("%s=%d", "n", 5));
  EXPECT_EQ(e->message.str(), "n=5");
  std::string longText(5000, 'x');
  // Formatting 5000 characters keeps the first 4095 and drops the rest without an error.
  std::unique_ptr<Exception> cut(new Exception("%s", longText.c_str()));
  EXPECT_EQ(cut->message.length(), 4095);
  std::unique_ptr<Exception> fromTmp(new Exception(String::tmp.append("port ")->append(12)));
  EXPECT_EQ(fromTmp->message.str(), "port 12");
}

TEST(Tokenizer, SplitsSwitchesDelimitersAndEnds) {
  StringTokenizer t("  one\ttwo=three  ", " \t\n");
  EXPECT_STREQ(t.nextToken(), "one");
  EXPECT_STREQ(t.nextToken(), "two=three");
  bool ended = false;
  try {
    t.nextToken();
  } catch (NoSuchElementException* e) {
    // Exceptions are thrown as pointers to heap objects, so the handler has to delete what it
    // catches.
    std::unique_ptr<NoSuchElementException> owned(e);
    ended = true;
  }
  EXPECT_TRUE(ended);

  StringTokenizer kv("key = a b", " ");
  EXPECT_STREQ(kv.nextToken(), "key");
  // The blank after "key" ended that token; with "=" alone as delimiter the rest
  // of the line is one token, blanks and all.
  EXPECT_STREQ(kv.nextToken("="), " a b");
  EXPECT_FALSE(kv.hasMoreTokens());
}

TEST(BufferStatistics, CountsConstructionAndDestruction) {
  // Other tests' buffers may be live; count relative to now.
  int32_t base = StringBuffer::liveCount();
  std::vector<std::unique_ptr<StringBuffer>> held;
  int64_t before = StringBuffer::constructedCount();
  for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<StringBuffer>());
  EXPECT_EQ(StringBuffer::liveCount(), base + 5);
  EXPECT_EQ(StringBuffer::constructedCount(), before + 5);
  // Clearing the vector runs the five destructors, which must bring the live count back to base.
  held.clear();
  EXPECT_EQ(StringBuffer::liveCount(), base);
}

}  // namespace
