// Transfers against real servers (vsftpd, proftpd, pure-ftpd), plain and secure, passive and
// active: every byte compared with the file in the server's own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/real_servers.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::RealServer;
using test::ServerKind;
namespace fs = std::filesystem;

// Runs one FtpEngine per server and security kind through uploads, downloads, appends, unique
// stores, resumes and size queries, and checks the results against the files on the server's disk.
// AllSessions builds the parameter list, ParamName turns each entry into a test name and a file
// name prefix, and SetUp takes the shared server and the logged-in engine from SessionFor. Because
// a session outlives a test, a changed setting or working folder carries over unless SessionFor or
// the test puts it back. The 4 GiB test borrows the plain vsftpd session in the same way.
struct SessionParam {
  ServerKind server;
  int secureFtp;  // 0 plain, 1 "AUTH SSL", 2 "AUTH TLS"
  int mode;       // 1 passive, 0 active
};

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique, so
// server, security and mode all go in. secureFtp indexes kKinds directly and must stay within 0 to
// 2: 2 with mode 1 ends in "_AuthTls_Passive".
std::string ParamName(const ::testing::TestParamInfo<SessionParam>& info) {
  static const char* const kKinds[] = {"Plain", "AuthSsl", "AuthTls"};
  return std::string(test::ServerName(info.param.server)) + "_" + kKinds[info.param.secureFtp] +
         (info.param.mode == 1 ? "_Passive" : "_Active");
}

using test::PatternBytes;
std::string Slurp(const std::string& path) { return test::ReadFileBytes(path); }
void Spill(const std::string& path, const std::string& content) {
  test::WriteFileBytes(path, content);
}
std::string Pattern(std::size_t size, unsigned seed) { return PatternBytes(size, seed); }


// One logged-in engine per (server, session kind), shared by the tests of that pair.
FtpEngine& SessionFor(const SessionParam& p) {
  // The mode is not part of the key, so passive and active tests of one pair run over the same
  // control connection.
  static std::map<std::pair<ServerKind, int>, std::unique_ptr<FtpEngine>> engines;
  RealServer& server = test::SharedServer(p.server);
  // Set before any login, because OpenSSL's default certificate lookup reads this variable; it
  // lets the engine verify the servers against the test CA.
  setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
  // A new key yields a null pointer here, and the reference lets the code below fill or replace
  // that slot in place.
  std::unique_ptr<FtpEngine>& engine = engines[{p.server, p.secureFtp}];
  // Other tests of this process may end the server's sessions: a session that no longer answers
  // NOOP is replaced.
  if (!engine || !engine->loggedIn() || engine->Exchange("NOOP") != 200) {
    engine = std::make_unique<FtpEngine>();
    engine->settings.ClientPort = server.port();
    engine->settings.SecureFTP = p.secureFtp;
    engine->settings.TimeOut = 20;
    int login = engine->OpenSession(server.host(), server.user(), server.password());
    // This does not stop the test; SetUp's check of loggedIn() does. The failed engine stays in
    // the map and is replaced at the next call.
    EXPECT_EQ(login, 0) << server.LogTail();
  }
  // Set on every call, not just at login, since tests leave other values behind: StoreText sets
  // PacketSize to its text's length, and the ASCII test switches Type to 0.
  engine->settings.Mode = p.mode;
  engine->settings.Type = 1;
  engine->settings.PacketSize = 8192;
  return *engine;
}

class Transfers : public ::testing::TestWithParam<SessionParam> {
 protected:
  void SetUp() override {
    server_ = &test::SharedServer(GetParam().server);
    engine_ = &SessionFor(GetParam());
    ASSERT_TRUE(engine_->loggedIn());
    std::string templ = (fs::temp_directory_path() / "velkor-xfer-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    local_ = templ;
    // The index is 0 for every test because ParamName reads only the parameter.
    tag_ = ParamName({GetParam(), 0});
  }
  void TearDown() override { fs::remove_all(local_); }

  std::string Local(const std::string& name) const { return local_ + "/" + name; }
  std::string Remote(const std::string& name) const { return server_->root() + "/" + name; }
  // Names unique to this parameter, so that the shared server folder never mixes runs.
  std::string Name(const std::string& what) const { return tag_ + "_" + what; }

  // Neither pointer is owned: the engine belongs to SessionFor's static map and the server is
  // shared across tests, so TearDown removes only the local folder.
  RealServer* server_ = nullptr;
  FtpEngine* engine_ = nullptr;
  std::string local_;
  std::string tag_;
};

TEST_P(Transfers, UploadAndDownloadAreByteExact) {
  const int32_t p = engine_->settings.PacketSize;
  // An empty file, a single byte, and the sizes around one packet (8191, 8192 and 8193), where a
  // loop that miscounts its last block would show, then 3 MiB for many packets.
  const std::size_t sizes[] = {0, 1, std::size_t(p - 1), std::size_t(p), std::size_t(p + 1),
                               3u << 20};
  // The seed moves on for each file, so the upload and download of one size carry different
  // patterns and cannot be mistaken for each other.
  unsigned seed = 1;
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string content = Pattern(size, seed++);
    const std::string up = Name("up" + std::to_string(size));
    Spill(Local(up), content);
    ASSERT_EQ(engine_->StoreFile(Local(up), "/" + up), 0) << engine_->lastReplyText();
    EXPECT_TRUE(Slurp(Remote(up)) == content) << "upload differs";

    const std::string down = Name("down" + std::to_string(size));
    ASSERT_TRUE(test::PlaceOnServer(*server_, down, Pattern(size, seed++)));
    ASSERT_EQ(engine_->RetrieveFile("/" + down, Local(down)), 0)
        << engine_->lastReplyText() << server_->LogTail();
    EXPECT_TRUE(Slurp(Local(down)) == Slurp(Remote(down))) << "download differs";
  }
  EXPECT_TRUE(engine_->loggedIn());
}

TEST_P(Transfers, AppendAddsToTheRemoteFile) {
  const std::string name = Name("append");
  ASSERT_TRUE(test::PlaceOnServer(*server_, name, "first part|"));
  Spill(Local("more"), Pattern(20000, 7));
  ASSERT_EQ(engine_->AppendToFile(Local("more"), "/" + name), 0) << engine_->lastReplyText();
  EXPECT_TRUE(Slurp(Remote(name)) == "first part|" + Pattern(20000, 7));
}

TEST_P(Transfers, UniqueStoreLandsInTheFolder) {
  const std::string folder = Name("unique");
  ASSERT_TRUE(fs::create_directory(Remote(folder)));
  // The test process creates this folder, so the account the server runs the session under needs
  // write permission opened up.
  fs::permissions(Remote(folder), fs::perms::all);
  const std::string content = Pattern(12345, 11);
  Spill(Local("unique.bin"), content);
  ASSERT_EQ(engine_->StoreUniqueFile(Local("unique.bin"), "/" + folder), 0)
      << engine_->lastReplyText();
  // The server picks the name for a unique store, so the test lists the folder, which must hold
  // exactly one file.
  std::vector<fs::path> stored;
  for (const auto& entry : fs::directory_iterator(Remote(folder))) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(Slurp(stored[0].string()) == content);
  ASSERT_EQ(engine_->ChangeDirectory("/"), 0);  // STOU moved the session into the folder
}

TEST_P(Transfers, ResumesContinueAtAnOddOffset) {
  const std::string whole = Pattern(100001, 21);
  // No offset is passed to either resume, so the engine must find it from the partial file. 33333
  // is four packets of 8192 plus 565 bytes, so the remaining 66668 bytes start off any packet
  // boundary.
  const std::size_t cut = 33333;

  const std::string down = Name("resume_down");
  ASSERT_TRUE(test::PlaceOnServer(*server_, down, whole));
  Spill(Local(down), whole.substr(0, cut));
  ASSERT_EQ(engine_->ResumeRetrieveFile("/" + down, Local(down)), 0) << engine_->lastReplyText();
  EXPECT_TRUE(Slurp(Local(down)) == whole) << "resumed download differs";

  const std::string up = Name("resume_up");
  ASSERT_TRUE(test::PlaceOnServer(*server_, up, whole.substr(0, cut)));
  Spill(Local(up), whole);
  ASSERT_EQ(engine_->ResumeStoreFile(Local(up), "/" + up), 0) << engine_->lastReplyText();
  EXPECT_TRUE(Slurp(Remote(up)) == whole) << "resumed upload differs";
}

TEST_P(Transfers, SizeTextAndTextFile) {
  const std::string name = Name("sized");
  ASSERT_TRUE(test::PlaceOnServer(*server_, name, Pattern(4242, 3)));
  // The text form keeps the space before the number and the line end after it; a missing file
  // gives an empty string, not an error text.
  EXPECT_EQ(engine_->QueryRemoteSizeText("/" + name), " 4242\r\n");
  EXPECT_EQ(engine_->QueryRemoteSize("/" + name), 4242);
  EXPECT_EQ(engine_->QueryRemoteSizeText("/" + Name("missing")), "");

  const std::string made = Name("made.txt");
  ASSERT_EQ(engine_->StoreText("/" + made, "made by text\n"), 0) << engine_->lastReplyText();
  EXPECT_EQ(Slurp(Remote(made)), "made by text\n");
  // "made by text\n" is 13 bytes, and StoreText leaves that as the packet size. SessionFor
  // restores 8192 for the next test.
  EXPECT_EQ(engine_->settings.PacketSize, 13);
}

// TYPE A: the engine moves bytes as they come; whether lines change is the server's business.
TEST_P(Transfers, AsciiModeOnLfText) {
  const std::string text = "one\ntwo\nthree\n";
  engine_->settings.Type = 0;
  const std::string down = Name("ascii_down.txt");
  ASSERT_TRUE(test::PlaceOnServer(*server_, down, text));
  ASSERT_EQ(engine_->RetrieveFile("/" + down, Local(down)), 0)
        << engine_->lastReplyText() << server_->LogTail();
  const std::string up = Name("ascii_up.txt");
  Spill(Local(up), text);
  ASSERT_EQ(engine_->StoreFile(Local(up), "/" + up), 0) << engine_->lastReplyText();
  engine_->settings.Type = 1;

  // vsftpd converts nothing by default; proftpd and pure-ftpd send CRLF lines in ASCII mode.
  const std::string crlf = "one\r\ntwo\r\nthree\r\n";
  const bool converts = GetParam().server != ServerKind::kVsftpd;
  EXPECT_EQ(Slurp(Local(down)), converts ? crlf : text);
  EXPECT_EQ(Slurp(Remote(up)), text);  // LF lines stay LF lines on a Unix server
}

// pure-ftpd gets four combinations, plain and "AUTH TLS" in both modes; vsftpd and proftpd get six
// each.
std::vector<SessionParam> AllSessions() {
  std::vector<SessionParam> all;
  for (ServerKind kind : test::kAllServerKinds) {
    for (int secure : {0, 1, 2}) {
      if (secure == 1 && kind == ServerKind::kPureftpd) continue;  // no "AUTH SSL" there
      for (int mode : {1, 0}) all.push_back({kind, secure, mode});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Servers, Transfers, ::testing::ValuesIn(AllSessions()), ParamName);

// Past 4 GiB: the REST offsets go beyond 32 bits, on sparse files that cost no disk.
TEST(LargeResume, vsftpdResumesAcross4GiB) {
  RealServer& server = test::SharedServer(ServerKind::kVsftpd);
  FtpEngine& engine = SessionFor({ServerKind::kVsftpd, 0, 1});
  ASSERT_TRUE(engine.loggedIn());
  const int64_t kFourGiB = int64_t{1} << 32;
  const std::string tail = Pattern(4096, 99);
  std::string folder = (fs::temp_directory_path() / "velkor-4g-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // ftruncate sets the length without writing data, and only `end` is written, flush with the end
  // of the file. With a size of 4 GiB + 4096 and a 4096-byte tail, the write starts exactly at 4
  // GiB. ASSERT macros need a function returning void, so the lambda returns nothing.
  auto sparse = [](const std::string& path, int64_t size, const std::string& end) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    if (!end.empty()) {
      ASSERT_EQ(::pwrite(fd, end.data(), end.size(), size - static_cast<int64_t>(end.size())),
                static_cast<ssize_t>(end.size()));
    }
    ::close(fd);
  };
  // Opening at the end makes tellg the file's length; only the last `size` bytes are read, so 4
  // GiB never has to fit in memory.
  auto tailOf = [](const std::string& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto length = static_cast<int64_t>(in.tellg());
    std::string bytes(size, '\0');
    in.seekg(length - static_cast<int64_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return std::make_pair(length, bytes);
  };
  // Files made here are handed to the owner of the server's root, so that the logged-in user can
  // read and extend them.
  struct stat root{};
  ASSERT_EQ(::stat(server.root().c_str(), &root), 0);

  // Download: the local file stops 3096 bytes short of the remote one.
  const std::string remoteDown = server.root() + "/big_down.bin";
  sparse(remoteDown, kFourGiB + 4096, tail);
  ASSERT_EQ(::chown(remoteDown.c_str(), root.st_uid, root.st_gid), 0);
  // The resume must start at 4294968296; cut to 32 bits, that offset would be 1000.
  sparse(folder + "/big_down.bin", kFourGiB + 1000, "");
  ASSERT_EQ(engine.ResumeRetrieveFile("/big_down.bin", folder + "/big_down.bin"), 0)
      << engine.lastReplyText();
  auto [downLength, downTail] = tailOf(folder + "/big_down.bin", 4096);
  EXPECT_EQ(downLength, kFourGiB + 4096);
  // The first 1000 bytes of this window were already in the local file as a hole of zeros, so only
  // the 3096 transferred bytes can match the tail.
  EXPECT_TRUE(downTail.substr(1000) == tail.substr(1000));

  // Upload: the server's copy stops 3096 bytes short of the local one.
  const std::string remoteUp = server.root() + "/big_up.bin";
  sparse(remoteUp, kFourGiB + 1000, "");
  ASSERT_EQ(::chown(remoteUp.c_str(), root.st_uid, root.st_gid), 0);
  sparse(folder + "/big_up.bin", kFourGiB + 4096, tail);
  // Checks the size beyond 32 bits on its own first, so that a wrong size shows up separately from
  // a wrong resume.
  EXPECT_EQ(engine.QueryRemoteSize("/big_up.bin"), kFourGiB + 1000);
  ASSERT_EQ(engine.ResumeStoreFile(folder + "/big_up.bin", "/big_up.bin"), 0)
      << engine.lastReplyText();
  auto [upLength, upTail] = tailOf(remoteUp, 4096);
  EXPECT_EQ(upLength, kFourGiB + 4096);
  EXPECT_TRUE(upTail.substr(1000) == tail.substr(1000));

  // The server's root is shared with other tests, so the two large files are removed by name,
  // while the local folder can go as a whole.
  fs::remove(remoteDown);
  fs::remove(remoteUp);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velkor::detail
