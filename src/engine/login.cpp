// The login: direct, or through one of the eight FTP firewall schemes.
#include <openssl/crypto.h>

#include <array>

#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

// The texts a firewall scheme puts together. `host` already carries ":port" when the server's
// port is not 21.
struct LoginNames {
  const std::string& user;
  const std::string& pass;
  const std::string& fwuser;
  const std::string& fwpass;
  const std::string& host;
};

enum class StepKind { kNone, kLogin, kSite, kOpen };

// A login step L(user, pass), or a SITE/OPEN with the host. Texts are templates over LoginNames.
struct FirewallStep {
  StepKind kind = StepKind::kNone;
  const char* user = "";
  const char* pass = "";
};

struct FirewallScheme {
  bool viaFirewall;
  std::array<FirewallStep, 2> steps;
};

constexpr FirewallStep Login(const char* user, const char* pass) {
  return {StepKind::kLogin, user, pass};
}
constexpr FirewallStep kSiteHost{StepKind::kSite, "{host}", ""};
constexpr FirewallStep kOpenHost{StepKind::kOpen, "{host}", ""};

// One row per FirewallType.
constexpr std::array<FirewallScheme, 9> kFirewallSchemes{{
    {false, {Login("{user}", "{pass}")}},
    {true, {Login("{fwuser}", "{fwpass}"), kSiteHost}},
    {true, {Login("{fwuser}", "{fwpass}"), Login("{user}@{host}", "{pass}")}},
    {true, {kOpenHost, Login("{user}", "{pass}")}},
    {true, {Login("{fwuser}", "{fwpass}"), Login("{user}", "{pass}")}},
    {true, {Login("{user}@{host}", "{pass}")}},
    {true, {Login("{fwuser}@{host}", "{fwpass}"), Login("{user}", "{pass}")}},
    {true, {Login("{user}@{host} {fwuser}", "{pass}")}},
    {true, {Login("{user}@{fwuser}@{host}", "{pass}@{fwpass}")}},
}};

std::string Expand(std::string_view pattern, const LoginNames& names) {
  std::string out;
  while (!pattern.empty()) {
    auto open = pattern.find('{');
    out.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    auto close = pattern.find('}', open);
    std::string_view key = pattern.substr(open + 1, close - open - 1);
    if (key == "user") out += names.user;
    else if (key == "pass") out += names.pass;
    else if (key == "fwuser") out += names.fwuser;
    else if (key == "fwpass") out += names.fwpass;
    else if (key == "host") out += names.host;
    pattern.remove_prefix(close + 1);
  }
  return out;
}

// A sequence that failed on a positive reply (say 250 where 230 was due) maps to 0; the login
// must still not look successful.
int FailedLoginCode(int reply) {
  int mapped = MapReplyCode(reply);
  return mapped == code::kOk ? code::kOtherReply : mapped;
}

// "host:2121". A bare IPv6 literal is bracketed first ("[fd00::2]:2121"): its own colons would
// swallow the port.
std::string HostWithPort(const std::string& host, int32_t port) {
  const bool bareIPv6 = !host.empty() && host.front() != '[' && ParseIPv6(host, 0).has_value();
  return (bareIPv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

// USER, then PASS on 331, then ACCT on 332; true when the step ends with 230.
bool FtpEngine::RunLoginStep(const std::string& user, const std::string& pass, int* failedReply) {
  int reply = SendCommand("USER " + user);
  if (reply == 331) {
    reply = SendCommand("PASS " + pass);
    if (reply != 230 && reply != 332) return *failedReply = reply, false;
  } else if (reply != 230 && reply != 332) {
    return *failedReply = reply, false;
  }
  if (reply == 332) {
    reply = SendCommand("ACCT " + settings.AccountNameID);
    if (reply != 230) return *failedReply = reply, false;
  }
  return true;
}

void FtpEngine::CloseControl() {
  // Nothing of the old connection carries over: no reply owed, no folder known.
  StartControlConnection();
  if (controlTls_) SendCloseNotify(controlTls_.get(), waitBound());
  controlTls_.reset();
  controlTlsSession_.reset();
  secureControl_.Close();
  plainControl_.Close();
}

int FtpEngine::OpenSession(const std::string& host, const std::string& user,
                           const std::string& pass) {
  std::string password = pass;  // the login's own copy, wiped when the login ends
  int result = Guarded(code::kInternalFailure, [&] {
    loginHost_ = host;
    loginUser_ = user;
    currentPort_ = settings.ClientPort;

    const int32_t firewallType = settings.FirewallType;
    const bool secureAsked = settings.SecureFTP >= 1 && settings.SecureFTP <= 3;
    if (!secureAsked && (firewallType < 0 || firewallType > 8)) return code::kFirewallTypeInvalid;

    // A new login replaces whatever session was open: the old connection is closed, not reused.
    CloseControl();
    loggedIn_ = 0;
    sessionKind_ = settings.SecureFTP == 1   ? SessionKind::kAuthSsl
                   : settings.SecureFTP == 2 ? SessionKind::kAuthTls
                   : settings.SecureFTP == 3 ? SessionKind::kImplicitTls
                                             : SessionKind::kPlain;

    if (secureAsked) {
      int r = OpenSecureSession(loginHost_, currentPort_, loginUser_, password);
      if (r == code::kOk) loggedIn_ = 1;
      return r;
    }

    const FirewallScheme& scheme = kFirewallSchemes[static_cast<std::size_t>(firewallType)];
    lastReplyCode_ = scheme.viaFirewall
                         ? ConnectControl(settings.FirewallHostIP, settings.FirewallPort & 0xFFFF)
                         : ConnectControl(loginHost_, settings.ClientPort);
    if (lastReplyCode_ != code::kOk) return code::kConnectFailed;

    const std::string hostText =
        settings.ClientPort != 21 ? HostWithPort(loginHost_, settings.ClientPort) : loginHost_;
    LoginNames names{loginUser_, password, settings.FirewallUserID, settings.FirewallPassword,
                     hostText};

    for (const FirewallStep& step : scheme.steps) {
      int failedReply = 0;
      switch (step.kind) {
        case StepKind::kNone:
          continue;
        case StepKind::kLogin:
          if (!RunLoginStep(Expand(step.user, names), Expand(step.pass, names), &failedReply)) {
            return FailedLoginCode(failedReply);
          }
          break;
        case StepKind::kSite: {
          int reply = SendCommand("SITE " + Expand(step.user, names));
          if (reply != 200) return FailedLoginCode(reply);
          break;
        }
        case StepKind::kOpen: {
          int reply = SendCommand("OPEN " + Expand(step.user, names));
          if (reply != 200 && reply != 230) return FailedLoginCode(reply);
          break;
        }
      }
    }
    loggedIn_ = 1;
    return code::kOk;
  });
  Wipe(password);
  return result;
}

}  // namespace velkor::detail
