// Tests of the pieces of one HTTP exchange: language preferences, request bounds,
// form bodies, responses and their types.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/BufferedInputStream.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/PrintWriter.h"
#include "support/ThrownMessage.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

namespace {

// A connection whose far end has sent `text` and closed its sending side.
struct Wire {
  // The whole text is written before anyone reads it, so it must fit into the socket's buffer.
  // With `close` false the sending side stays open, and a reader that wants more bytes waits for
  // its deadline instead of meeting the end of the input.
  explicit Wire(const std::string& text, bool close = true) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near.reset(fds[0]);
    far.reset(fds[1]);
    EXPECT_EQ(::write(far.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (close) ::shutdown(far.get(), SHUT_WR);
    input = std::make_unique<BufferedInputStream>(near.get());
  }
  // Members are destroyed in reverse order, so `input` goes before the descriptor it was built on.
  // Keep it declared last.
  Fd near;
  Fd far;
  std::unique_ptr<BufferedInputStream> input;
};

// Flattens the parsed list into one string, so that a single comparison checks number, order, case
// and quality. A missing country shows as two blanks: `en;q=0.3` gives `en/  /30`.
std::string entries(const HTTPRequest& r) {
  std::string out;
  for (int32_t i = 0; i < r.acceptLanguage().count(); i++) {
    const AcceptLanguage::Entry& e = r.acceptLanguage().entry(i);
    out += std::string(i > 0 ? " " : "") + e.language + "/" + e.country + "/" + std::to_string(e.quality);
  }
  return out;
}

TEST(AcceptLanguageTest, PreferencesAreParsedAndSortedByQuality) {
  // Quality is kept in hundredths: 0.85 becomes 85, and a word without one counts as 100. Equal
  // qualities keep the order of the header, as en/GB stands before en at 80. Letter case is evened
  // out, `_` separates like `-`, and the star and malformed words are dropped without harming
  // their neighbours.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"de-de,en-us;q=0.7,en;q=0.3,*", "de/DE/100 en/US/70 en/  /30"},
      {"en;q=0.5, fr;q=0.85, DE_at", "de/AT/100 fr/  /85 en/  /50"},
      {"da, en-gb;q=0.8, en;q=0.8", "da/  /100 en/GB/80 en/  /80"},
      {"it;q=1.0, es;q=0, pt;q=0.05", "it/  /100 es/  /100 pt/  /5"},
      {"x, 1a, d3-XX, en-1x, ja", "ja/  /100"},
  };
  for (const auto& [value, expected] : cases) {
    Wire wire("GET / HTTP/1.0\r\nAccept-Language: " + value + "\r\n\r\n");
    HTTPRequest r(*wire.input);
    EXPECT_EQ(entries(r), expected) << value;
  }
  std::string many;
  // Builds `aa;q=0.1,ba;q=0.1,` and so on up to `ua;q=0.9`, 21 words in all. The best one stands
  // last, so a parser that sorted first and cut the list afterwards would keep it and fail here.
  for (char c = 'a'; c < 'a' + 21; c++) many += std::string(many.empty() ? "" : ",") + c + "a;q=0." + (c == 'u' ? "9" : "1");
  Wire wire("GET / HTTP/1.0\r\nAccept-Language: " + many + "\r\n\r\n");
  HTTPRequest r(*wire.input);
  EXPECT_EQ(r.acceptLanguage().count(), 20);
  EXPECT_EQ(entries(r).find("ua/"), std::string::npos) << "the 21st word is dropped whatever its quality";
  EXPECT_EQ(std::string(r.acceptLanguage().entry(0).language), "aa");
}

TEST(HTTPRequestTest, LineEndsAndTheHostRule) {
  // The same head with each of the three line ends. The method stays in the case it was sent in,
  // and the port is split off from the host.
  for (const char* text : {"get /x HTTP/1.0\nHost: myhost:12411\n\n", "get /x HTTP/1.0\rHost: myhost:12411\r\r",
                           "get /x HTTP/1.0\r\nHost: myhost:12411\r\n\r\n"}) {
    Wire wire(text);
    HTTPRequest r(*wire.input);
    EXPECT_EQ(r.method(), "get");
    EXPECT_EQ(r.host(), "myhost");
    EXPECT_TRUE(r.hasUsableHost());
  }
  // The host is copied into links and redirects, so a name with quotes, brackets or slashes has to
  // be refused before it gets into markup or a header line.
  for (const char* host : {"\"><script>", "a/b", "-x", "[::1]", "evil'"}) {
    EXPECT_FALSE(HTTPRequest::isHostName(host)) << host;
  }
  for (const char* host : {"srv", "srv.example.org", "127.0.0.1", "my_host"}) {
    EXPECT_TRUE(HTTPRequest::isHostName(host)) << host;
  }
}

TEST(HTTPRequestTest, HeadIsBoundedInSizeAndTime) {
  // A head larger than the bound reads as ended before its empty line.
  std::string big = "GET / HTTP/1.0\r\n";
  while (big.size() < 20000) big += "X-Fill: " + std::string(100, 'y') + "\r\n";
  // More than 20000 bytes stand against a bound of 16384, so the empty line lies beyond it. The
  // deadline of five seconds is far enough away that the size alone ends the reading.
  Wire flood(big + "\r\n");
  flood.input->setLimits(std::chrono::steady_clock::now() + std::chrono::seconds(5), 16 * 1024);
  EXPECT_EQ(thrownMessage([&] { HTTPRequest r(*flood.input); }), ": expected");

  // A peer that stays silent in the middle of its head is given up at the deadline.
  Wire silent("GET / HTTP/1.0\r\nHost: a\r\n", false);
  auto start = std::chrono::steady_clock::now();
  // The limits have to be set before the request is constructed, because the constructor already
  // reads the head.
  silent.input->setLimits(start + std::chrono::milliseconds(300), 16 * 1024);
  EXPECT_EQ(thrownMessage([&] { HTTPRequest r(*silent.input); }), ": expected");
  // Three seconds against a deadline of 300 milliseconds leave room for a slow machine and still
  // show that the read does not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(HTTPRequestTest, FormBodiesDecode) {
  // The decoded form is one `key=value` per line: `&` and each kind of line end become a newline,
  // `+` a blank. `%41` gives A, while `%E4` and the malformed `%zz` give an underscore. A percent
  // sign with fewer than two characters after it stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"name=a%2Bb&x=1+2", "name=a+b\nx=1 2"},
      {"n=%E4%41%zz", "n=_A_"},
      {"a=1\r\nb=2\rc=3\r", "a=1\nb=2\nc=3\n"},
      {"p=100%", "p=100%"},
      {"p=%4", "p=%4"},
  };
  for (const auto& [body, expected] : cases) {
    // Content-Length covers the body without the trailing word, so decoding has to stop by the
    // count and not at the end of the input.
    Wire wire("POST /config/x.html HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
              "TRAILING");
    HTTPRequest r(*wire.input);
    EXPECT_EQ(r.decodeFormBody(*wire.input), expected) << body;
  }
  // A body that ends before its length, by the peer's close or by the stream's own
  // deadline, is no form at all.
  Wire shortBody("POST /config/x.html HTTP/1.0\r\nContent-Length: 50\r\n\r\nab%4");
  HTTPRequest r(*shortBody.input);
  // `ab%4` is four bytes. The head itself is complete, so the constructor succeeds and the
  // shortage shows when the body is read.
  EXPECT_EQ(thrownMessage([&] { r.decodeFormBody(*shortBody.input); }), "form body incomplete: 4 of 50 bytes");
  Wire stalled("POST /config/x.html HTTP/1.0\r\nContent-Length: 12\r\n\r\nspoolDir=/v", false);
  HTTPRequest s(*stalled.input);
  // Set after the head has been parsed, so this deadline ends the wait for the body. The size
  // bound of 65536 is far above the 11 bytes that were sent.
  stalled.input->setLimits(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), 1 << 16);
  EXPECT_EQ(thrownMessage([&] { s.decodeFormBody(*stalled.input); }), "form body incomplete: 11 of 12 bytes");
  // No body is sent at all, yet the message is not the one about missing bytes: the declared
  // length is judged before anything is read.
  Wire tooLong("POST /config/x.html HTTP/1.0\r\nContent-Length: 70000\r\n\r\n");
  HTTPRequest big(*tooLong.input);
  EXPECT_EQ(thrownMessage([&] { big.decodeFormBody(*tooLong.input); }), "form body too long");
}

TEST(HTTPResponseTest, TypesStatusesAndHeaderOrder) {
  // The last extension decides and its case counts, so `x.HTML` is not taken for a page. A name
  // without an extension is plain text.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/a/README", "text/plain"},        {"a.tar.gz", "application/octet-stream"},
      {"x.HTML", "application/octet-stream"}, {"/i.html", "text/html"},
      {"f.ico", "image/x-icon"},          {"c.jnlp", "application/x-java-jnlp-file"},
      {"p.properties", "text/plain"},     {"l.png", "image/png"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(HTTPResponse::mimeType(path), type) << path;

  std::unique_ptr<HTTPResponse> moved = HTTPResponse::redirect("http://h:1");
  // The header is compared as a whole to pin the order of its lines. The length of 112 is that of
  // the body checked next: 7 + 46 + 51 + 8 bytes for its four lines.
  EXPECT_EQ(moved->header(),
            "HTTP/1.0 301 Moved Permanently\r\nLocation: http://h:1\r\nServer: TRVserver/2.6.4c\r\n"
            "Connection: close\r\nContent-Length: 112\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'self'; script-src 'self'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self'; base-uri 'self'; form-action 'self'; "
            "frame-ancestors 'self'\r\nX-Frame-Options: SAMEORIGIN\r\n\r\n");
  EXPECT_EQ(moved->body(),
            "<html>\n<head><title>Moved Permanently</title></head>\n<body><h1>Error 301: Moved Permanently</h1></body>\n"
            "</html>\n");
  EXPECT_EQ(HTTPResponse::notFound()->status(), 404);
  std::unique_ptr<HTTPResponse> refused = HTTPResponse::notImplemented();
  EXPECT_EQ(refused->reason(), "Not Implemented");
  refused->setStatus(418);
  EXPECT_EQ(refused->reason(), "Not Implemented") << "an unknown code keeps the phrase";
  // A file that cannot be opened is reported by `setFile` itself, before any header has gone out.
  EXPECT_EQ(thrownMessage([] { HTTPResponse().setFile("/no/such/file"); }), "Cannot open /no/such/file");
}

TEST(HTTPResponseTest, PagesCarryTheirPolicyAndOtherBodiesOnlyNosniff) {
  HTTPResponse editor;
  editor.setContent("<html></html>", "text/html");
  editor.denyFraming();
  editor.allowImagesFrom("https://logos.example:8443");
  EXPECT_NE(editor.header().find("img-src 'self' https://logos.example:8443; "), std::string::npos);
  EXPECT_NE(editor.header().find("frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  HTTPResponse injected;
  injected.setContent("<html></html>", "text/html");
  // A line break would start a header line of its own and a semicolon a new policy directive, so
  // both origins are refused and the image rule stays at `'self'`.
  injected.allowImagesFrom("http://a.example\r\nSet-Cookie: x=1");
  injected.allowImagesFrom("http://b.example; script-src *");
  EXPECT_NE(injected.header().find("img-src 'self'; "), std::string::npos) << injected.header();
  HTTPResponse feed;
  feed.setContent("{}", "application/json");
  EXPECT_NE(feed.header().find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_EQ(feed.header().find("Content-Security-Policy"), std::string::npos);
  EXPECT_EQ(feed.header().find("X-Frame-Options"), std::string::npos);
}

TEST(HTTPResponseTest, FilesAreStreamedWhole) {
  std::string content;
  // Gives 13890 bytes (20 + 270 + 3600 + 10000), so the reader below needs several rounds of its
  // 4096 byte buffer.
  for (int i = 0; i < 3000; i++) content += std::to_string(i) + ",";
  char path[] = "/tmp/trv-file-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Fd reader(fds[0]);
  std::string got;
  // Reading runs beside the writing, since the writer could block for good on a full socket
  // buffer. The loop ends when the other end is closed, so that close has to come before the join.
  std::thread drain([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  });
  HTTPResponse response;
  response.setFile(path);
  response.setCaching(HTTPResponse::Caching::kStatic);
  {
    // The inner scope ends the writer before its descriptor is closed below.
    PrintWriter out(fds[1]);
    response.write(out);
  }
  ::close(fds[1]);
  drain.join();
  ::unlink(path);
  // The count covers the body alone, without the header.
  EXPECT_EQ(response.bytesSent(), static_cast<int64_t>(content.size()));
  EXPECT_NE(got.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(got.find("Cache-Control: max-age="), std::string::npos);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), content);
}

}  // namespace
