// VelkorFTP demo: logs in with DIRIR, runs the control methods and a few transfers, and prints
// every result code and the server's last exchange.
//
//   velkorftp_demo HOST PORT USER SECUREFTP      (the password is read from VELKORFTP_DEMO_PASSWORD)
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace {

using namespace velkor;

// Makes one UTF-16 unit from each byte without decoding UTF-8, so text survives a trip through
// Wide and Narrow only if it is ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each unit outside ASCII becomes one '?', so a character stored as a surrogate pair prints as
// two.
std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The transcript with its line ends made visible, indented under the step.
void ShowResponse(IVKFTP& ftp) {
  Bstr response;
  ftp.get_FTPServerResponse(response.put());
  std::string text = Narrow(response.View());
  if (text.empty()) {
    std::printf("      FTPServerResponse: (empty: secure exchanges keep no transcript)\n");
    return;
  }
  std::printf("      FTPServerResponse:\n");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::printf("        | %s\n", text.substr(start, end - start).c_str());
    // Skips the CRLF. For "220 a\r\nb" the lines start at 0 and 7; the second has no CRLF, so end
    // becomes the size, 8, and start becomes 10, which ends the loop without an extra empty line.
    start = end + 2;
  }
}

// Prints the step and returns whether it gave the result code it should.
bool Step(IVKFTP& ftp, const std::string& what, int rc, int expected = 0) {
  std::printf("  %-44s result %d%s\n", what.c_str(), rc, rc == expected ? "" : "  (unexpected)");
  ShowResponse(ftp);
  return rc == expected;
}

// A file that cannot be opened reads as empty, so a download that never arrived compares unequal
// to the expected content instead of stopping the demo.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The getter is passed as a member pointer, so one helper serves all the string properties. The
// Bstr owns the returned string and Narrow copies it before the Bstr goes away.
std::string TextProperty(IVKFTP& ftp, HRESULT (IVKFTP::*get)(BSTR*)) {
  Bstr value;
  (ftp.*get)(value.put());
  return Narrow(value.View());
}

// Every property the component has, read back after the login (SecureFTP can only be set).
void ShowProperties(IVKFTP& ftp) {
  int32_t clientPort = 0, packetSize = 0, timeOut = 0, pipelining = 0;
  short mode = 0, type = 0, firewallType = 0, firewallPort = 0;
  ftp.get_ClientPort(&clientPort);
  ftp.get_PacketSize(&packetSize);
  ftp.get_TimeOut(&timeOut);
  ftp.get_Mode(&mode);
  ftp.get_Type(&type);
  ftp.get_FirewallType(&firewallType);
  ftp.get_FirewallPort(&firewallPort);
  ftp.get_Pipelining(&pipelining);
  // The password is reduced to set or empty here, and its text is not printed.
  const bool passwordSet = !TextProperty(ftp, &IVKFTP::get_FirewallPassword).empty();
  std::printf("  properties: ClientPort %d, Mode %d, Type %d, PacketSize %d, TimeOut %d, "
              "Pipelining %d,\n"
              "              FirewallType %d, FirewallPort %d, FirewallHostIP \"%s\", "
              "FirewallUserID \"%s\",\n"
              "              FirewallPassword %s, AccountNameID \"%s\", ResponseTime \"%s\", "
              "ErrorInformation \"%s\"\n",
              clientPort, mode, type, packetSize, timeOut, pipelining, firewallType,
              firewallPort,
              TextProperty(ftp, &IVKFTP::get_FirewallHostIP).c_str(),
              TextProperty(ftp, &IVKFTP::get_FirewallUserID).c_str(),
              passwordSet ? "(set)" : "(empty)",
              TextProperty(ftp, &IVKFTP::get_AccountNameID).c_str(),
              TextProperty(ftp, &IVKFTP::get_ResponseTime).c_str(),
              TextProperty(ftp, &IVKFTP::get_ErrorInformation).c_str());
}

// An upload, a download of the same file, a resumed download, a text file and a size query, in a
// local temp folder; the number of steps that went wrong.
int Transfers(IVKFTP& ftp, const std::string& tag) {
  // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
  // buffer; afterwards folder holds the real name.
  std::string folder = (std::filesystem::temp_directory_path() / "velkorftp-demo-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::printf("  (no local temp folder: transfers skipped)\n");
    return 1;
  }
  const std::string up = folder + "/upload.bin", down = folder + "/download.bin";
  std::string content(1 << 20, '\0');
  // i * 7 alone repeats every 256 bytes. The slow i / 4099 term shifts the pattern, so data
  // resumed at a wrong offset shows up: the byte at 0 is 0, while the one at 8192 is 1.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4099);
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // the upload reads it.
  std::ofstream(up, std::ios::binary) << content;

  // The transfers' progress events, through the sink helper of <velkorftp/event_sink.h>: every
  // report counted, and a download cancelled at its first one when asked.
  struct Heard {
    int reports = 0;
    double done = 0, total = 0;
    bool cancelNext = false;
    void Show() const {
      std::printf("      %d progress reports, the last at %.0f of %.0f bytes\n", reports, done,
                  total);
    }
  } heard;
  ComPtr<EventSink> sink =
      EventSink::Make({.progress = [&heard](std::u16string_view, double done, double total) {
        ++heard.reports;
        heard.done = done;
        heard.total = total;
        // Returns the flag and clears it in one step, so one request cancels one transfer: the
        // first report gives true, the next gives false, and the resumed download can run to its
        // end.
        return std::exchange(heard.cancelNext, false);  // true cancels the transfer
      }});
  EventConnection events;
  // A missing sink does not stop the transfers, but then nothing can cancel the download that
  // expects 180.
  if (!sink || FAILED(events.Connect(&ftp, sink.get()))) std::printf("  (no events)\n");

  // Starting at -1 means a first call that sets no result is not taken for success.
  int rc = -1, failures = 0;
  // The form used to download and delete. The upload names the same file as folder "/" and name,
  // split by a backslash.
  const std::string remote = "/" + tag + ".bin";
  // The remote argument of an upload is "folder\\name".
  Bstr bUp(Wide(up)), bTarget(Wide("/\\" + tag + ".bin")), bRemote(Wide(remote)),
      bDown(Wide(down));
  ftp.UploadFile(bUp.get(), bTarget.get(), &rc);
  failures += !Step(ftp, "UploadFile 1 MiB -> " + remote, rc);
  heard.Show();
  // Assigning a fresh value resets the counts but keeps the same object, so the sink's reference
  // to heard stays valid.
  heard = Heard{};
  ftp.DownloadFile(bRemote.get(), bDown.get(), &rc);
  // The bytes are checked apart from the result code, so one bad download can add two failures.
  const bool same = Slurp(down) == content;
  failures += !Step(ftp, "DownloadFile " + remote + (same ? " (bytes match)" : " (BYTES DIFFER)"), rc);
  failures += same ? 0 : 1;
  heard.Show();

  // Cancelled by the sink at its first report (180), then resumed from what had arrived.
  const std::string cut = folder + "/cancelled.bin";
  Bstr bCut(Wide(cut));
  heard = Heard{};
  // Must be set after the reset above, which would clear it, and before the download starts.
  heard.cancelNext = true;
  ftp.DownloadFile(bRemote.get(), bCut.get(), &rc);
  failures += !Step(ftp, "DownloadFile cancelled at its first report (180)", rc, 180);
  // Works on the partial file the cancelled download left at the same local path, so nothing may
  // remove or rewrite it in between.
  ftp.ResumeDownloadFile(bRemote.get(), bCut.get(), &rc);
  const bool whole = Slurp(cut) == content;
  failures += !Step(ftp,
                    std::string("ResumeDownloadFile after the cancel") +
                        (whole ? " (bytes match)" : " (BYTES DIFFER)"),
                    rc);
  failures += whole ? 0 : 1;
  // The sink writes into the local heard, so the connection ends while that still exists. The
  // transfers below run without reports.
  events.Disconnect();

  // Keeps 300000 of the 1048576 bytes, leaving 748576 for the resume to fetch; a restart at the
  // wrong place would break the comparison with content.
  std::filesystem::resize_file(down, 300000);  // as if the download had been cut off
  ftp.ResumeDownloadFile(bRemote.get(), bDown.get(), &rc);
  const bool resumed = Slurp(down) == content;
  failures += !Step(ftp, std::string("ResumeDownloadFile from 300000") +
                              (resumed ? " (bytes match)" : " (BYTES DIFFER)"), rc);
  failures += resumed ? 0 : 1;

  const std::string text = "/" + tag + ".txt";
  Bstr bText(Wide(text)), bContent(u"made by DIRIR\n");
  ftp.MakeFile(bText.get(), bContent.get(), &rc);
  failures += !Step(ftp, "MakeFile " + text, rc);
  int32_t size = -1;
  ftp.GetFileSize(bText.get(), &size, &rc);
  // The size is printed for the reader and not compared; only the result code decides. A printed
  // -1 means no size was delivered.
  failures += !Step(ftp, "GetFileSize " + text + " -> " + std::to_string(size), rc);

  // Both remote files are removed, so a later run with the same tag starts without them.
  ftp.DeleteFile(bRemote.get(), &rc);
  failures += !Step(ftp, "DeleteFile " + remote, rc);
  ftp.DeleteFile(bText.get(), &rc);
  failures += !Step(ftp, "DeleteFile " + text, rc);
  std::filesystem::remove_all(folder);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  // The password comes from the environment because command-line arguments can be seen in process
  // listings. Exit code 2 marks wrong usage, 1 a failed run.
  if (argc != 5 || std::getenv("VELKORFTP_DEMO_PASSWORD") == nullptr) {
    std::fprintf(stderr, "usage: VELKORFTP_DEMO_PASSWORD=... %s HOST PORT USER SECUREFTP\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1], user = argv[3];
  const int port = std::atoi(argv[2]), secure = std::atoi(argv[4]);
  const char* kinds[] = {"plain session", "secure session (AUTH SSL)", "secure session (AUTH TLS)"};
  // The check keeps the index inside the three labels; any other value takes the first. It affects
  // this heading only.
  std::printf("== DIRIR, %s, %s:%d ==\n", kinds[secure >= 0 && secure <= 2 ? secure : 0],
              host.c_str(), port);

  ComPtr<IVKFTP> ftp;
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()) != S_OK) {
    std::fprintf(stderr, "could not create DIRIR\n");
    return 1;
  }
  // Port, security mode and timeout are set before Login, which opens the session they apply to.
  ftp->put_ClientPort(port);
  ftp->put_SecureFTP(secure);
  ftp->put_TimeOut(10);

  int rc = -1, failures = 0;
  Bstr bHost(Wide(host)), bUser(Wide(user)), bPass(Wide(std::getenv("VELKORFTP_DEMO_PASSWORD")));
  ftp->Login(bHost.get(), bUser.get(), bPass.get(), &rc);
  // Without a session the remaining steps mean nothing, so this failure ends the run instead of
  // being counted.
  if (!Step(*ftp, "Login", rc)) return 1;
  ShowProperties(*ftp);

  Bstr dir;
  ftp->PresentDirectory(dir.put(), &rc);
  failures += !Step(*ftp, "PresentDirectory -> \"" + Narrow(dir.View()) + "\"", rc);

  Variant system;
  ftp->OperatingSystemType(system.get(), &rc);
  // A null string is replaced by "" because a string view cannot be built from a null pointer.
  std::string systemText = system->bstrVal ? Narrow(system->bstrVal) : "";
  // Strips the line end so the quoted name stays on one line: "UNIX\r\n" becomes "UNIX". The empty
  // test comes first because back() needs at least one character.
  while (!systemText.empty() && (systemText.back() == '\n' || systemText.back() == '\r')) {
    systemText.pop_back();
  }
  failures += !Step(*ftp, "OperatingSystemType -> \"" + systemText + "\"", rc);

  const std::string folder = secure ? "/demo-secure" : "/demo-plain";
  // The new name goes without its leading slash: "/demo-plain" is renamed to "demo-plain-renamed",
  // then deleted by its full path "/demo-plain-renamed".
  Bstr bFolder(Wide(folder)), bNewName(Wide(folder.substr(1) + "-renamed")),
      bRenamed(Wide(folder + "-renamed"));
  ftp->CreateRemoteDirectory(bFolder.get(), &rc);
  failures += !Step(*ftp, "CreateRemoteDirectory " + folder, rc);
  // Create, rename and delete build on each other, so one failure here usually brings down the
  // steps after it; when all succeed, no folder is left on the server.
  ftp->RenameFile(bFolder.get(), bNewName.get(), &rc);
  failures += !Step(*ftp, "RenameFile " + folder + " -> " + folder + "-renamed", rc);
  ftp->DeleteRemoteDirectory(bRenamed.get(), &rc);
  failures += !Step(*ftp, "DeleteRemoteDirectory " + folder + "-renamed", rc);

  Bstr missing(u"/no-such-folder");
  ftp->DeleteRemoteDirectory(missing.get(), &rc);
  // A failure is the right outcome here: 166 counts as a pass, and 0 would count as an error.
  failures += !Step(*ftp, "DeleteRemoteDirectory /no-such-folder (550: 166)", rc, 166);

  // Each session kind has its own tag, so plain, AUTH SSL and AUTH TLS runs against one server do
  // not share file names.
  failures += Transfers(*ftp, secure == 0 ? "demo-plain" : secure == 1 ? "demo-authssl" : "demo-authtls");

  ftp->Logout(&rc);
  failures += !Step(*ftp, "Logout", rc);
  Bstr elapsed;
  // Read straight after Logout, before another call could change it.
  ftp->get_ResponseTime(elapsed.put());
  std::printf("  ResponseTime of the logout: %s\n\n", Narrow(elapsed.View()).c_str());
  return failures == 0 ? 0 : 1;
}
