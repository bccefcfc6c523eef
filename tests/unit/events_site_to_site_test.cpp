// DIRIRSiteToSite's ItemDone against two scripted sites on 127.0.0.2 and 127.0.0.3: one per
// copy, once its outcome is known (both completions read, or a start that failed), with the
// copy's code; a call into the component from inside the event is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/event_listener.h"
#include "support/site_to_site_client.h"
#include "support/site_to_site_peers.h"

namespace velkor::test {
namespace {

using std::chrono::milliseconds;
using Items = std::vector<EventListener::Item>;

const PeerStep kTypeI{"TYPE I", "200 Switching to Binary mode.\r\n"};
const PeerStep kPasv{"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive};
const PeerStep kPort{"PORT 127,0,0,2,*", "200 PORT command successful.\r\n"};
const PeerStep kStor{"STOR b.txt", "150 Ok to send data.\r\n", PeerAction::kReceiveData};
const PeerStep k226{"", "226 Transfer complete.\r\n"};
const PeerStep k426{"", "426 Failure reading network stream.\r\n"};
const PeerStep kQuit{"QUIT", "221 Goodbye.\r\n", PeerAction::kClose};

// The first site's side of a copy of `source`, up to its completion reply.
std::vector<PeerStep> FirstSends(const std::string& source) {
  PeerStep retr{"RETR " + source, "150 Opening BINARY mode data connection.\r\n",
                PeerAction::kSendData, "hello"};
  retr.dataFirst = true;  // as servers do: RETR is answered once the data connection is there
  return {kTypeI, kPasv, {"SIZE " + source, "213 5\r\n"}, kPasv, retr};
}
const std::vector<PeerStep> kSecondStores{kTypeI, kPort, kPort, kStor};

TEST(EventsSiteToSite, OneItemDonePerCopyOnceItsOutcomeIsKnown) {
  TwoSites sites(
      Then(LoginScript(1),
           Then(Then(FirstSends("a.txt"), {k226}), Then(FirstSends("c.txt"), {k226, kQuit}))),
      Then(LoginScript(2), Then(Then(kSecondStores, {k226}), Then(kSecondStores, {k426, kQuit}))));
  SiteToSiteClient client(milliseconds(5000));
  EventListener heard(&client.api());
  ASSERT_EQ(heard.connectResult(), S_OK);
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  EXPECT_TRUE(heard.items.empty());  // started: its completions come later
  EXPECT_EQ(client.TransmitFile("c.txt", "b.txt"), 0);
  EXPECT_EQ(heard.items, (Items{{"a.txt", 0}}));  // read before the second copy's first command
  EXPECT_EQ(client.Logout(), 178);
  EXPECT_EQ(heard.items, (Items{{"a.txt", 0}, {"c.txt", 178}}));  // the second site's 426
  EXPECT_TRUE(heard.progress.empty());  // the component has no progress event
  EXPECT_EQ(sites.Failure(), "");
}

TEST(EventsSiteToSite, ACopyThatDoesNotStartIsToldAtOnce) {
  // A refused STOR; the first site's RETR, waiting for a data connection nobody makes, is
  // ended by the component's own connection, reset, and ABOR.
  PeerStep retr{"RETR a.txt", "426 Failure writing network stream.\r\n",
                PeerAction::kAcceptDataOnly};
  retr.dataFirst = true;
  TwoSites sites(Then(LoginScript(1), {kTypeI,
                                       kPasv,
                                       {"SIZE a.txt", "213 5\r\n"},
                                       kPasv,
                                       retr,
                                       {"ABOR", "225 No transfer.\r\n"}}),
                 Then(LoginScript(2),
                      {kTypeI, kPort, kPort, {"STOR b.txt", "553 Could not create file.\r\n"}}));
  SiteToSiteClient client(milliseconds(5000));
  EventListener heard(&client.api());
  HRESULT inside = S_OK;
  heard.onItem = [&] {
    int rc = -1;
    inside = client.api().Logout(&rc);
  };
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 169);
  EXPECT_EQ(heard.items, (Items{{"a.txt", 169}}));
  EXPECT_EQ(inside, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  EXPECT_TRUE(client.component().siteLoggedIn());  // the refused Logout did nothing
  // A call refused before it starts a copy tells nothing: there was no copy.
  EXPECT_EQ(client.TransmitFile("a\r\nb", "b.txt"), 100);
  EXPECT_EQ(heard.items.size(), 1u);
}

}  // namespace
}  // namespace velkor::test
