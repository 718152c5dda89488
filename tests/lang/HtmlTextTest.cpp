// Tests of the plain text of help pages and hints for a terminal.
#include "lang/HtmlText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HtmlTextTest, PlainTextOfTheHelpMarkup) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<h1>No writer</h1>\n<p>The server   looked\nfor writers.</p><p>Next.</p>",
       "No writer\n\nThe server looked for writers.\n\nNext."},
      {"Try one of\n<ul>\n<li>change <b>logDir</b> in /etc/c</li>\n<li>run<br>[chown a b -R]</li></ul>",
       "Try one of\n\n  - change logDir in /etc/c\n  - run\n[chown a b -R]"},
      {"<p>Fix:</p>\n<pre>sudo apt-get install wodim\n  sudo  layout\n</pre>\n<p>Then.</p>",
       "Fix:\n\n    sudo apt-get install wodim\n      sudo  layout\n\nThen."},
      {"a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39; &#64; &#xe4; &nbsp;f &bogus; & g",
       "a & b <c> \"d\" 'e' @ \xc3\xa4 f &bogus; & g"},
      {"run<blockquote>chown a\n  b<br>chmod c</blockquote>then", "run\n\n    chown a b\n    chmod c\n\nthen"},
      {"<!-- firstErrorHelp --><table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "1 2\n3"},
      // Control characters are no part of a reference's text; cut markup ends the text.
      {"x&#27;[31m y", "x&#27;[31m y"},
      {"kept <b unclosed", "kept"},
      {"<!-- never closed", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlText::plainText(c.html), c.text) << c.html;
}

}  // namespace
