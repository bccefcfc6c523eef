#include "support/scripted_dirir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velkor::test {

namespace fs = std::filesystem;

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

namespace steps {

const PeerStep kNoop{"NOOP", "200 OK\r\n"};
const PeerStep kTypeI{"TYPE I", "200 Switching to Binary mode.\r\n"};
const PeerStep kPasv{"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive};
const PeerStep k226{"", "226 Transfer complete.\r\n"};

std::vector<PeerStep> Send(const std::string& command, const std::string& data) {
  return {kTypeI, kPasv,
          {command, "150 Opening BINARY mode data connection.\r\n", PeerAction::kSendData, data},
          k226};
}

std::vector<PeerStep> Receive(const std::string& command) {
  return {kTypeI, kPasv, {command, "150 Ok to send data.\r\n", PeerAction::kReceiveData}, k226};
}

std::vector<PeerStep> Refused(const std::string& command) {
  return {kTypeI, kPasv, {command, "550 Failed to open file.\r\n"}};
}

std::vector<PeerStep> Listing(const std::string& command, const std::string& folder,
                              const std::string& data, const std::string& home) {
  return {kTypeI,
          kPasv,
          {"PWD", "257 \"" + home + "\" is the current directory\r\n"},
          {"CWD " + folder, "250 Directory successfully changed.\r\n"},
          {command, "150 Here comes the directory listing.\r\n", PeerAction::kSendData, data},
          {"", "226 Directory send OK.\r\n"},
          {"CWD " + home, "250 Directory successfully changed.\r\n"}};
}

std::vector<PeerStep> FolderCheck(const std::string& folder, bool exists,
                                  const std::string& home) {
  return {{"PWD", "257 \"" + home + "\" is the current directory\r\n"},
          {"CWD " + folder,
           exists ? "250 Directory successfully changed.\r\n" : "550 Failed to change directory.\r\n"},
          {"CWD " + home, "250 Directory successfully changed.\r\n"}};
}

std::vector<PeerStep> Join(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<PeerStep> Unused(std::initializer_list<std::string> commands) {
  std::vector<PeerStep> answered;
  for (const std::string& command : commands) {
    const std::string verb = command.substr(0, command.find(' '));
    const std::string reply = verb == "TYPE"   ? "200 Switching to Binary mode.\r\n"
                              : verb == "PASV" ? "227 Entering Passive Mode (127,0,0,1,4,1).\r\n"
                              : verb == "EPSV" ? "229 Entering Extended Passive Mode (|||1025|)\r\n"
                              : verb == "PWD"  ? "257 \"/home\" is the current directory\r\n"
                              : verb == "CWD"  ? "250 Directory successfully changed.\r\n"
                                               : "200 ok\r\n";
    answered.push_back({command, reply});
  }
  return answered;
}

}  // namespace steps

namespace {
const PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};
}

ScriptedDirir::ScriptedDirir(const std::vector<PeerStep>& script)
    : peer_(steps::Join({{{"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}},
                         script}),
            {}, kQuiet) {
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp_.put_void()) != S_OK) {
    throw std::runtime_error("no DIRIR");
  }
  ftp_->put_ClientPort(peer_.port());
  ftp_->put_TimeOut(3);
  Bstr host(u"127.0.0.1"), user(u"u"), pass(u"p");
  int rc = -1;
  ftp_->Login(host.get(), user.get(), pass.get(), &rc);
  if (rc != 0) throw std::runtime_error("login to the scripted peer failed: " + std::to_string(rc));
}

std::vector<std::string> ScriptedDirir::After() {
  std::vector<std::string> lines = peer_.Received();
  return std::vector<std::string>(lines.begin() + std::min<std::size_t>(2, lines.size()),
                                  lines.end());
}

std::string ScriptedDirir::ErrorInformation() {
  Bstr text;
  ftp_->get_ErrorInformation(text.put());
  std::u16string_view view = text.View();
  return std::string(view.begin(), view.end());
}

LocalFolder::LocalFolder() {
  std::string templ = (fs::temp_directory_path() / "velkor-local-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
}

LocalFolder::~LocalFolder() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string LocalFolder::Path(const std::string& relative) const {
  return relative.empty() ? root_.string() : (root_ / relative).string();
}

void LocalFolder::Make(const std::vector<std::string>& entries) const {
  for (const std::string& entry : entries) {
    auto eq = entry.find('=');
    fs::path path = root_ / entry.substr(0, eq);
    if (eq == std::string::npos) {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << entry.substr(eq + 1);
  }
}

std::vector<std::string> LocalFolder::Entries() const {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    std::string rel = fs::relative(e.path(), root_).string();
    if (e.is_directory()) {
      entries.push_back(rel + "/");
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    entries.push_back(rel + "=" + text.str());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace velkor::test
