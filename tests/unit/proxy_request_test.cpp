// DIRIRProxy's pure pieces: URLs and request bytes from a target, Base64, the answer head, the
// chunked decoder, the links of a page line and the classification of a target.
#include "proxy/proxy_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/http_answer.h"
#include "proxy/page_links.h"

namespace velkor::detail {
namespace {

TEST(ProxyBase64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(EncodeBase64(in), out) << in;
  EXPECT_EQ(EncodeBase64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(EncodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");
  // No line breaks however long the input.
  EXPECT_EQ(EncodeBase64(std::string(300, 'x')).find('\n'), std::string::npos);
}

struct ProbeCase {
  const char* target;
  const char* file;
  const char* url;
  const char* host;
  const char* path;
};

TEST(ProxyRequest, ProbeUrlDerivation) {
  const ProbeCase cases[] = {
      {"srv/pub/a.txt", "a.txt", "FTP://srv/pub/", "srv", "/pub/a.txt"},
      {"srv", "", "FTP://srv", "srv", "/"},
      {"srv/pub/", "", "FTP://srv/pub/", "srv", "/pub"},
      {"srv/", "", "FTP://srv/", "srv", "/"},
      {"ftp://srv/pub/", "", "ftp://srv/pub/", "srv", "/pub"},
      {"FTP://srv/pub/b", "b", "FTP://srv/pub/", "srv", "/pub/b"},
      // "FTP://" and a host alone is the host's root folder.
      {"FTP://srv", "", "FTP://srv", "srv", "/"},
      {"srv:2121/pub/a.txt", "a.txt", "FTP://srv:2121/pub/", "srv:2121", "/pub/a.txt"},
      // The URL's path is encoded; the current path stays as the caller wrote it.
      {"srv/my files/a b.txt", "a b.txt", "FTP://srv/my%20files/", "srv", "/my files/a b.txt"},
      {"srv/caf\xC3\xA9/x", "x", "FTP://srv/caf%C3%A9/", "srv", "/caf\xC3\xA9/x"},
      // An IPv6 host in brackets stays whole, with or without a port after it.
      {"[::1]:2121/pub/a.txt", "a.txt", "FTP://[::1]:2121/pub/", "[::1]:2121", "/pub/a.txt"},
      {"[::1]", "", "FTP://[::1]", "[::1]", "/"},
      {"FTP://[fd00::2]:21/pub/", "", "FTP://[fd00::2]:21/pub/", "[fd00::2]:21", "/pub"},
      // A host named like part of the scheme is looked for after it.
      {"ftp://ftp/pub/a.txt", "a.txt", "ftp://ftp/pub/", "ftp", "/pub/a.txt"},
      {"FTP://FTP/pub/", "", "FTP://FTP/pub/", "FTP", "/pub"},
      {"ftp://p/", "", "ftp://p/", "p", "/"},
  };
  for (const ProbeCase& c : cases) {
    const ProbeUrl p = DeriveProbeUrl(c.target);
    EXPECT_EQ(p.fileNamePart, c.file) << c.target;
    EXPECT_EQ(p.url, c.url) << c.target;
    EXPECT_EQ(p.ftpHost, c.host) << c.target;
    EXPECT_EQ(p.currentPath, c.path) << c.target;
  }
}

TEST(ProxyRequest, TargetUrlDerivation) {
  EXPECT_EQ(DeriveTargetUrl("srv/pub/a.txt").url, "FTP://srv/pub/a.txt");
  EXPECT_EQ(DeriveTargetUrl("ftp://srv/pub/").url, "ftp://srv/pub/");
  EXPECT_EQ(DeriveTargetUrl("srv/my files/a b.txt").url, "FTP://srv/my%20files/a%20b.txt");
  EXPECT_EQ(DeriveTargetUrl("srv:2121/x").ftpHost, "srv:2121");
  EXPECT_EQ(DeriveTargetUrl("[::1]:2121/pub/a.txt").url, "FTP://[::1]:2121/pub/a.txt");
  EXPECT_EQ(DeriveTargetUrl("[::1]:2121/pub/a.txt").ftpHost, "[::1]:2121");
  EXPECT_EQ(BuildProxyRequest("FTP://[::1]/pub/", "[::1]", {"", "", "", "", "HTTP/1.1"}).text,
            "GET FTP://[::1]/pub/ HTTP/1.1\r\nHost: [::1]\r\n\r\n");
}

// Bytes that cannot stand raw in a URL path are encoded; what the caller encoded stays as
// written, and the host is never touched.
TEST(ProxyRequest, PathsAreEncodedForTheUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"/pub/x y.txt", "/pub/x%20y.txt"},
      {"/pub/a#b.txt", "/pub/a%23b.txt"},
      {"/pub/what?.txt", "/pub/what%3F.txt"},
      {"/pub/100%.txt", "/pub/100%25.txt"},
      {"/pub/50%a", "/pub/50%25a"},          // one hex digit is not an encoded byte
      {"/pub/x%20y.txt", "/pub/x%20y.txt"},  // encoded already
      {"/pub/caf\xC3\xA9.txt", "/pub/caf%C3%A9.txt"},
      {"/pub/caf%C3%A9.txt", "/pub/caf%C3%A9.txt"},
      {"/pub/tab\there\x7F", "/pub/tab%09here%7F"},
      {"/pub/<\"[\\]^`{|}>", "/pub/%3C%22%5B%5C%5D%5E%60%7B%7C%7D%3E"},
      // Kept: pchar's sub-delims, ":" and "@", and the path's own "/".
      {"/pub/a;type=i!$&'()*+,=:@~-._", "/pub/a;type=i!$&'()*+,=:@~-._"},
  };
  for (const auto& [path, encoded] : cases) EXPECT_EQ(EncodePath(path), encoded) << path;
  EXPECT_EQ(EncodeUrlPath("FTP://u:p@[::1]:21/a b#"), "FTP://u:p@[::1]:21/a%20b%23");
  EXPECT_EQ(EncodeUrlPath("FTP://srv"), "FTP://srv");
}

TEST(ProxyRequest, FourCredentialFormsByteForByte) {
  struct Case {
    const char *user, *pass, *proxyUser, *proxyPass, *version, *url, *text;
  };
  const Case cases[] = {
      {"", "", "", "", "HTTP/1.1", "FTP://srv/pub/",
       "GET FTP://srv/pub/ HTTP/1.1\r\nHost: srv\r\n\r\n"},
      {"u", "p", "", "", "HTTP/1.1", "FTP://u:p@srv/pub/",
       "GET FTP://u:p@srv/pub/ HTTP/1.1\r\nHost: srv\r\n\r\n"},
      {"", "", "Aladdin", "open sesame", "HTTP/1.1", "FTP://srv/pub/",
       "GET FTP://srv/pub/ HTTP/1.1\r\nHost: srv\r\nProxy-Connection: Keep-Alive\r\n"
       "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
      {"u", "p", "Aladdin", "open sesame", "HTTP/1.0", "FTP://u:p@srv/pub/",
       "GET FTP://u:p@srv/pub/ HTTP/1.0\r\nHost: srv\r\nProxy-Connection: Keep-Alive\r\n"
       "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
      // Half a pair adds nothing.
      {"u", "", "Aladdin", "", "HTTP/1.1", "FTP://srv/pub/",
       "GET FTP://srv/pub/ HTTP/1.1\r\nHost: srv\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const ProxyRequest r = BuildProxyRequest("FTP://srv/pub/", "srv",
                                             {c.user, c.pass, c.proxyUser, c.proxyPass, c.version});
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.text, c.text);
  }
  // A lower-case prefix is replaced along with the credentials.
  EXPECT_EQ(BuildProxyRequest("ftp://srv/pub/", "srv", {"u", "p", "", "", "HTTP/1.1"}).url,
            "FTP://u:p@srv/pub/");
}

// Every byte of the FTP user name and password outside the unreserved ones is "%XX": no "@",
// "/", "#", ":" or "%" of theirs can end the userinfo, name another host or decode to another
// text at the proxy.
TEST(ProxyRequest, CredentialsArePercentEncodedUserinfo) {
  struct Case {
    const char *user, *pass, *url;
  };
  const Case cases[] = {
      {"u", "pa/ss", "FTP://u:pa%2Fss@srv:2121/pub/"},
      {"u", "pa#ss", "FTP://u:pa%23ss@srv:2121/pub/"},
      {"u", "pa%41ss", "FTP://u:pa%2541ss@srv:2121/pub/"},
      {"x@127.0.0.2/", "p", "FTP://x%40127.0.0.2%2F:p@srv:2121/pub/"},
      {"a:b", "c?d e", "FTP://a%3Ab:c%3Fd%20e@srv:2121/pub/"},
      {"Az09-._~", "caf\xC3\xA9", "FTP://Az09-._~:caf%C3%A9@srv:2121/pub/"},
  };
  for (const Case& c : cases) {
    const ProxyRequest r =
        BuildProxyRequest("FTP://srv:2121/pub/", "srv:2121", {c.user, c.pass, "", "", "HTTP/1.1"});
    EXPECT_EQ(r.url, c.url) << c.user << " " << c.pass;
    EXPECT_EQ(r.text, std::string("GET ") + c.url + " HTTP/1.1\r\nHost: srv:2121\r\n\r\n");
  }
}

// The Host header names the FTP server as the URL does, port included, never a fixed ":21".
TEST(ProxyRequest, HostHeaderIsTheUrlsHostAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"srv", "srv"},
      {"srv:2121", "srv:2121"},
      {"127.0.0.2:21", "127.0.0.2:21"},
      {"[::1]:2121", "[::1]:2121"},
      {"[::1]", "[::1]"},
      {"u:p@srv:2121", "srv:2121"},
      {"", ""},
  };
  for (const auto& [host, header] : cases) {
    EXPECT_EQ(BuildProxyRequest("FTP://x/", host, {"", "", "", "", "HTTP/1.1"}).text,
              std::string("GET FTP://x/ HTTP/1.1\r\nHost: ") + header + "\r\n\r\n")
        << host;
  }
}

TEST(ProxyRequest, TargetFromMethodPath) {
  EXPECT_EQ(TargetFromPath("/pub", "srv"), "srv/pub");
  EXPECT_EQ(TargetFromPath("pub", "srv"), "srv/pub");
  EXPECT_EQ(TargetFromPath("srv/pub", "srv"), "srv/pub");
  EXPECT_EQ(TargetFromPath("other/pub", "srv"), "other/pub");
  // From the root, on the session's host, also through a folder named like it.
  EXPECT_EQ(TargetFromPath("/mirror/srv/a.txt", "srv"), "srv/mirror/srv/a.txt");
  EXPECT_EQ(TargetFromPath("/srv/", "srv"), "srv/srv/");
  EXPECT_EQ(TargetFromPath("/pub/b.txt", "[::1]:2121"), "[::1]:2121/pub/b.txt");
  EXPECT_EQ(TargetFromPath("[::1]:2121/pub", "[::1]:2121"), "[::1]:2121/pub");
  EXPECT_EQ(FolderPathOf("FTP://srv/pub/"), "/pub/");
  EXPECT_EQ(FolderPathOf("FTP://srv"), "/");
  EXPECT_TRUE(HasLineBreak("a\r\nHost: x"));
  EXPECT_TRUE(HasLineBreak("a\nb"));
  EXPECT_FALSE(HasLineBreak("a b"));
  for (const char* encoded : {"a%0D%0Ab", "a%0d", "%0A", "a%00", "%0a%"}) {
    EXPECT_TRUE(HasEncodedLineBreakOrNul(encoded)) << encoded;
  }
  // Encoded once more, or another byte: the proxy's decoding leaves no line break.
  for (const char* other : {"a%250D", "%0", "%0B", "%20%41", "100%", "%%0"}) {
    EXPECT_FALSE(HasEncodedLineBreakOrNul(other)) << other;
  }
}

// The status comes from the status line itself, "HTTP/x.y SP 3DIGIT", wherever the request's
// HTTPVersion text would have put it.
TEST(ProxyAnswerHead, StatusLineAndFraming) {
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", 404},
      {"HTTP/1.0 404 Not Found\r\n\r\n", 404},
      {"HTTP/1.1 200 Gatewaying\r\n\r\n", 200},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", 302},
      {"HTTP/1.1 100 Continue\r\n\r\n", 100},
      {"HTTP/1.1 204\r\n\r\n", 204},             // no reason phrase
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", 200},      // an empty line before it
      {"HTTP/1.1 4xx Client Error\r\n\r\n", 0},  // not three digits
      {"HTTP/1.1 2000 OK\r\n\r\n", 0},
      {"HTTP/1.1 044 OK\r\n\r\n", 0},
      {"HTTP/1 404 Not Found\r\n\r\n", 0},
      {"HTTP/1.1  404 Not Found\r\n\r\n", 0},
      {"junk\r\nHTTP/1.1 302 Found\r\n\r\n", 0},  // the status line comes first
      {"ICY 200 OK\r\n\r\n", 0},
      {"HTTP/1.1 abc\r\n\r\n", 0},
      {"HTTP/1.1", 0},
  };
  for (const auto& [head, status] : cases) EXPECT_EQ(ParseAnswerHead(head).status, status) << head;
  EXPECT_TRUE(ParseAnswerHead("HTTP/1.1 101 Switching\r\n\r\n").informational());
  EXPECT_FALSE(ParseAnswerHead("HTTP/1.1 200 OK\r\n\r\n").informational());

  AnswerHead h = ParseAnswerHead("HTTP/1.1 200 OK\r\ncontent-length:  6149\r\n\r\n");
  EXPECT_EQ(h.contentLength, 6149u);
  EXPECT_FALSE(h.chunked);
  h = ParseAnswerHead(
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n");
  EXPECT_TRUE(h.chunked);
  // A coding other than chunked last: only the close ends the body, whatever the length says.
  h = ParseAnswerHead("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: gzip\r\n\r\n");
  EXPECT_FALSE(h.chunked);
  EXPECT_TRUE(h.otherCoding);
  // One number, given once or repeated alike; anything else says nothing sure.
  const std::pair<const char*, std::optional<std::uint64_t>> lengths[] = {
      {"Content-Length: 1x\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length: 5, 6\r\n", std::nullopt},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
      {"Content-Length: x\r\nContent-Length: 6\r\n", std::nullopt},
      {"Content-Length: 5 , 5\r\n", 5},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", 5},
  };
  for (const auto& [fields, length] : lengths) {
    h = ParseAnswerHead(std::string("HTTP/1.1 200 OK\r\n") + fields + "\r\n");
    EXPECT_EQ(h.contentLengthInvalid, !length) << fields;
    if (length) {
      EXPECT_EQ(h.contentLength, length) << fields;
    }
  }
  h = ParseAnswerHead("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(h.minorVersion, 0);
  EXPECT_TRUE(h.connectionKeepAlive);
  EXPECT_FALSE(h.connectionClose);
  h = ParseAnswerHead("HTTP/1.1 200 OK\r\nConnection: foo, close\r\n\r\n");
  EXPECT_TRUE(h.connectionClose);
  EXPECT_EQ(HeadEnd("HTTP/1.1 200 OK\r\n\r\nbody"), 19u);
  EXPECT_EQ(HeadEnd("HTTP/1.1 200 OK\r\n"), std::string_view::npos);
}

std::string Decode(std::string_view input, std::size_t pieceSize, bool* done, bool* failed) {
  ChunkedDecoder d;
  std::string out;
  for (std::size_t at = 0; at < input.size() && !d.done() && !d.failed(); at += pieceSize) {
    std::string_view piece = input.substr(at, pieceSize);
    while (!piece.empty() && !d.done() && !d.failed()) {
      const ChunkedDecoder::Step step = d.Next(piece);
      out.append(step.data);
      piece.remove_prefix(step.consumed);
    }
  }
  *done = d.done();
  *failed = d.failed();
  return out;
}

TEST(ProxyChunked, DecodesAcrossAnySplit) {
  const std::string body =
      "4;name=value\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nExpires: "
      "never\r\n\r\n";
  for (std::size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
    bool done = false, failed = false;
    EXPECT_EQ(Decode(body, piece, &done, &failed), "Wikipedia in\r\n\r\nchunks.") << piece;
    EXPECT_TRUE(done);
    EXPECT_FALSE(failed);
  }
  // Bytes after the last chunk are not body.
  bool done = false, failed = false;
  EXPECT_EQ(Decode("3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200", 100, &done, &failed), "abc");
  EXPECT_TRUE(done);
  // Not chunked at all, an endless size line, and a chunk's data followed by anything but
  // CR LF: a letter, a hex digit, a CR without its LF; cut into pieces of any size.
  for (std::string bad : {std::string("zz\r\n"), std::string(5000, '1'), std::string("3\r\nabcX"),
                          std::string("3\r\nabc0\r\n\r\n"), std::string("3\r\nabc\r0\r\n\r\n"),
                          std::string("3\r\nabc\r\r\n0\r\n\r\n")}) {
    for (std::size_t piece : {1u, 100u}) {
      Decode(bad, piece, &done, &failed);
      EXPECT_TRUE(failed) << bad.substr(0, 10) << " in pieces of " << piece;
      EXPECT_FALSE(done);
    }
  }
  // Cut off: neither done nor failed.
  Decode("10\r\nabc", 100, &done, &failed);
  EXPECT_FALSE(done);
  EXPECT_FALSE(failed);
}

TEST(ProxyLinks, LinkOfALine) {
  const LinkRules probe{.endAtQuoteAngle = true, .afterUpToHigherLevel = false};
  const LinkRules listing{.endAtQuoteAngle = false, .afterUpToHigherLevel = false};
  const LinkRules upward{.endAtQuoteAngle = true, .afterUpToHigherLevel = true};
  EXPECT_EQ(FindLink("<A HREF=\"/pub/a.txt\">a.txt</A>", probe), "/pub/a.txt");
  EXPECT_EQ(FindLink("<td><a href=\"a.txt\"><img></a>", probe), "a.txt");
  EXPECT_EQ(FindLink("<a Href=\"x\" title=\"t\">", probe), "x\" title=\"t");
  EXPECT_EQ(FindLink("<a Href=\"x\" title=\"t\">", listing), "x");
  EXPECT_EQ(FindLink("no link here", probe), std::nullopt);
  EXPECT_EQ(FindLink("<a href=\"unterminated", probe), std::nullopt);
  const std::string up =
      "<A HREF=\"/pub/\">..</A> Up to higher level directory <A HREF=\"/pub/my%20dir/\">d</A>";
  EXPECT_EQ(FindLink(up, probe), "/pub/");
  EXPECT_EQ(FindLink(up, upward), "/pub/my%20dir/");
  EXPECT_EQ(DecodeSpaces("/pub/my%20dir/%2"), "/pub/my dir/%2");
  // Links are compared as the paths they name: references, then "%XX", decoded.
  EXPECT_EQ(DecodeLink("/pub/caf%C3%A9.txt"), "/pub/caf\xC3\xA9.txt");
  EXPECT_EQ(DecodeLink("/pub/a%26b%23%3f.txt"), "/pub/a&b#?.txt");
  EXPECT_EQ(DecodeLink("/pub/a&amp;b&#39;&lt;&gt;&quot;.txt"), "/pub/a&b'<>\".txt");
  EXPECT_EQ(DecodeLink("/pub/100%.txt"), "/pub/100%.txt");
  EXPECT_EQ(DecodeLink("/pub/x%4"), "/pub/x%4");
  EXPECT_EQ(DecodeLink("/pub/&unknown; &#999; &#"), "/pub/&unknown; &#999; &#");
}

TEST(ProxyLinks, RelativeLinksResolveAgainstTheFolder) {
  EXPECT_EQ(ResolveLink("a.txt", "/pub/"), "/pub/a.txt");
  EXPECT_EQ(ResolveLink("sub/", "/pub/"), "/pub/sub/");
  EXPECT_EQ(ResolveLink("../", "/pub/"), "/");
  EXPECT_EQ(ResolveLink("./", "/pub/"), "/pub/");
  EXPECT_EQ(ResolveLink("../../..", "/pub/"), "/");
  EXPECT_EQ(ResolveLink("pub/a.txt", "/"), "/pub/a.txt");
  EXPECT_EQ(ResolveLink("/pub/a.txt", "/x/"), "/pub/a.txt");
  EXPECT_EQ(ResolveLink("FTP://u@h/pub/", "/x/"), "FTP://u@h/pub/");
}

Classification Classify(const std::vector<std::string>& links, const std::string& path,
                        const std::string& file, const std::string& last = "/") {
  TargetClassifier c(path);
  for (const std::string& link : links) c.AddLink(link);
  return c.Finish(file, last);
}

TEST(ProxyClassification, FileFolderOrMissing) {
  const std::vector<std::string> page = {"/pub/a.txt", "/pub/b/"};
  struct Case {
    const char* path;
    const char* file;
    int result;
    const char* currentAfter;
    const char* lastAfter;
  };
  const Case cases[] = {
      {"/pub/a.txt", "a.txt", 1, "/pub", "/pub"},
      {"/pub/b", "b", 2, "/pub/b", "/pub/b"},
      {"/pub/c", "c", -1, "/last", "/last"},   // not there: back to the last directory
      {"/pub/a", "a", -1, "/pub/a", "/last"},  // only inside a longer name
      {"/a.txt", "a.txt", 1, "/", "/"},        // "/pub/a.txt" ends with it
      {"/pub", "", 2, "/pub", "/pub"},         // a folder target with links
  };
  for (const Case& c : cases) {
    const Classification r = Classify(page, c.path, c.file, "/last");
    EXPECT_EQ(r.result, c.result) << c.path;
    EXPECT_EQ(r.currentPath, c.currentAfter) << c.path;
    EXPECT_EQ(r.lastDirectory, c.lastAfter) << c.path;
  }
  // The entry that names the target is found even after a longer name that holds it.
  EXPECT_EQ(Classify({"/pub/a.txt", "/pub/a"}, "/pub/a", "a").result, 1);
  // A folder target: the root is a folder even with an empty page; another folder is not.
  EXPECT_EQ(Classify({}, "/", "").result, 2);
  const Classification empty = Classify({}, "/pub/x", "");
  EXPECT_EQ(empty.result, -1);
  EXPECT_EQ(empty.currentPath, "/pub");
  const Classification top = Classify({}, "/pub", "");
  EXPECT_EQ(top.currentPath, "");
}

}  // namespace
}  // namespace velkor::detail
