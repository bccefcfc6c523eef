// The request side of DIRIRProxy, as pure functions: FTP URLs from a target text, the request
// bytes for one URL, Basic credentials in Base64.
//
//   target "srv/pub/a.txt"  ->  probe "FTP://srv/pub/" (the folder that holds it), host "srv",
//                               current path "/pub/a.txt", file-name part "a.txt"
//   GET FTP://srv/pub/ HTTP/1.1\r\nHost: srv\r\n\r\n
#pragma once

#include <string>
#include <string_view>

namespace velkor::detail {

// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks.
std::string EncodeBase64(std::string_view bytes);

// The component's texts that go into every request.
struct RequestTexts {
  std::string_view ftpUser;
  std::string_view ftpPassword;
  std::string_view proxyUserId;
  std::string_view proxyPassword;
  std::string_view httpVersion;
};

struct ProxyRequest {
  std::string url;   // the URL as sent: with "user:password@" when both FTP credentials are set
  std::string text;  // the request bytes
};

// "GET url version", "Host: <ftpHost>" (with its port when it has one), and the Basic proxy
// authorisation (with "Proxy-Connection: Keep-Alive") only when both proxy credentials are set.
// Both FTP credentials set: the URL carries them, percent-encoded, as "user:password@".
ProxyRequest BuildProxyRequest(std::string_view url, std::string_view ftpHost,
                               const RequestTexts& texts);

// What the probe request asks for: the folder that holds the target.
struct ProbeUrl {
  std::string fileNamePart;  // the target after its last "/"
  std::string url;
  std::string ftpHost;
  std::string currentPath;  // the target's path on the server, as the caller wrote it
};
// The URL's path is encoded by EncodePath (both derivations).
ProbeUrl DeriveProbeUrl(std::string_view target);

struct TargetUrl {
  std::string url;  // the target with the "FTP://" prefix (credentials are added when built)
  std::string ftpHost;
};
TargetUrl DeriveTargetUrl(std::string_view target);

// The target of DirectoryInfo and DownloadFile from their path argument and the host of the
// previous request: "/pub" -> "srv/pub", "pub" -> "srv/pub", "srv/pub" stays; a path from the
// root is always on that host ("/mirror/srv/a" -> "srv/mirror/srv/a").
std::string TargetFromPath(std::string_view path, std::string_view ftpHost);

// The host of an "FTP://" URL: from position 6 up to the next "/" after it.
std::string FtpHostOf(std::string_view url);
// The URL's folder path, up to and including its last "/" ("FTP://srv/pub/" -> "/pub/").
std::string FolderPathOf(std::string_view url);

// RFC 3986 userinfo: every byte but the unreserved ones (letters, digits, "-._~") as "%XX".
std::string EncodeUserinfo(std::string_view text);
// The Host header's value for an FTP host text: the host and its port, without any userinfo.
std::string HostHeaderOf(std::string_view ftpHost);

// CR or LF would end the request line or a header early.
bool HasLineBreak(std::string_view text);
// A NUL as well: the text would end there wherever it became a C string (a path, an FTP
// command at the proxy).
bool HasLineBreakOrNul(std::string_view text);
// "%0D", "%0A" or "%00" (hex digits in either case): the proxy decodes a URL's path, and squid
// its userinfo twice, into the FTP commands it sends, where a CR or LF ends the command early.
//   "/pub/a%0D%0ADELE%20b" -> true;  "/pub/a%250D" -> false
bool HasEncodedLineBreakOrNul(std::string_view text);

// A path as a URL carries it: every byte that cannot stand raw in a URL path (controls, space,
// bytes of 0x80 and more, and "\"#<>?[\\]^`{|}") as "%XX", and a "%" as "%25" unless two hex
// digits follow it, so that what a caller encoded already ("%20", "%C3%A9") stays as written.
//   "/pub/caf\xC3\xA9 #1?.txt"  ->  "/pub/caf%C3%A9%20%231%3F.txt";  "/100%.txt" -> "/100%25.txt"
std::string EncodePath(std::string_view path);
// The URL with its path (from the first "/" after the host) encoded by EncodePath.
std::string EncodeUrlPath(std::string_view url);
// Every space as "%20", nothing else.
std::string EscapeSpaces(std::string_view text);

}  // namespace velkor::detail
