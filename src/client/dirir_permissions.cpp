// DIRIR's listing style query and the Unix permissions of a remote file: read from the folder's
// LIST, set with "SITE CHMOD".
#include <string>
#include <string_view>

#include "automation/bstr_text.h"
#include "client/dirir.h"
#include "client/dirir_framed.h"
#include "client/dirir_result_codes.h"
#include "client/listing_parser.h"
#include "client/permissions.h"
#include "client/text_output.h"
#include "engine/reply_map.h"

namespace velkor::detail {

namespace {

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// "SITE DIRSTYLE" refusals end the query with their mapped codes; other replies stay raw.
bool IsDirStyleRefusal(int reply) {
  return reply == 202 || reply == 500 || reply == 501 || reply == 530;
}

}  // namespace

HRESULT DIRIR::DirectoryListingStyle(int* pListingStyle, int* pRetVal) {
  auto setStyle = [pListingStyle](int style) {
    if (pListingStyle != nullptr) *pListingStyle = style;
  };
  auto query = [&] {
    int reply = frame_.OwnCommand("SYST");
    if (reply == dirir_code::kNoReply) return reply;
    const std::string& transcript = engine_.FTPServerResponse();
    // "215 UNIX Type: L8"; a system that names neither Unix nor NT lists the Unix way too. A
    // secure session keeps no transcript, so it always lands here.
    if (Holds(transcript, "UNIX") || Holds(transcript, "LINUX") || !Holds(transcript, "NT")) {
      setStyle(1);
      return reply;
    }
    // "200 MSDOS-like directory output is on": the command toggles the style and says how it
    // is now, so it is sent once more to leave the server as it was.
    reply = frame_.OwnCommand("SITE DIRSTYLE");
    if (reply == dirir_code::kNoReply) return reply;
    if (IsDirStyleRefusal(reply)) return MapReplyCode(reply);
    const std::string& toggled = engine_.FTPServerResponse();
    if (Holds(toggled, "off") || Holds(toggled, "OFF")) {
      setStyle(0);
    } else if (Holds(toggled, "on") || Holds(toggled, "ON")) {
      setStyle(1);
    } else {
      return reply;
    }
    reply = frame_.OwnCommand("SITE DIRSTYLE");
    return IsDirStyleRefusal(reply) ? MapReplyCode(reply) : reply;
  };
  // SYST goes out with the NOOP; SITE DIRSTYLE, when it follows, waits for SYST's reply.
  return FramedAhead(pRetVal, [&] { return engine_.SystemQueryAhead(); }, query);
}

HRESULT DIRIR::CheckPermision(BSTR strRemotePath, int iOwner, int iGroup, int iOthers,
                              VARIANT* pPermissions, int* pRetVal) {
  auto fail = [pPermissions](int code) {
    SetTextOutput(pPermissions, nullptr);
    return code;
  };
  RemoteEntryPath where;
  std::vector<std::string> then;  // the listing's first commands, after the folder check
  return FramedAhead(
      pRetVal,
      [&] {
        const std::string path = FromBstr(strRemotePath);
        if (path.empty()) return fail(dirir_code::kArgumentMissing);
        if (int rc = MethodFrame::RequireSingleLine({&path})) return fail(rc);
        where = SplitPermissionPath(path);
        return dirir_code::kOk;
      },
      [&] {
        then = engine_.ListingAhead();
        return frame_.FolderCheckAhead(where.folder, then);
      },
      [&] {
        if (int rc = frame_.RequireRemoteFolder(where.folder, then)) return fail(rc);
        std::string listing;
        // A listing the host cancelled ends the call as cancelled, not as a name never listed.
        if (engine_.ListToText("LIST", where.folder, listing) == code::kCancelledByHost) {
          return fail(code::kCancelledByHost);
        }
        if (where.name.empty() || listing.empty()) return fail(dirir_code::kListingTextEmpty);
        // The entry of that name, not the first place the name occurs in the text: "a" must
        // not find "data.txt" or an owner called "alice".
        for (const ListingEntry& entry : ParseUnixListing(listing)) {
          if (entry.name != where.name) continue;
          const std::string text =
              PermissionText(entry.line, iOwner != 0, iGroup != 0, iOthers != 0);
          SetTextOutput(pPermissions, &text);
          return dirir_code::kOk;
        }
        return fail(dirir_code::kNameNotListed);
      },
      [&] { SetTextOutput(pPermissions, nullptr); });
}

HRESULT DIRIR::SetPermissions(BSTR strRemotePath, BSTR strPermissions, int iOwner, int iGroup,
                              int iOthers, int* pRetVal) {
  return Framed(pRetVal, [&] {
    const std::string path = FromBstr(strRemotePath);
    const std::string permissions = FromBstr(strPermissions);
    if (int rc = MethodFrame::RequireNotEmpty({&path, &permissions})) return rc;
    if (int rc = MethodFrame::RequireSingleLine({&path})) return rc;
    const std::optional<int> mode =
        PermissionMode(permissions, iOwner != 0, iGroup != 0, iOthers != 0);
    if (!mode) return dirir_code::kArgumentMissing;
    // "550 SITE CHMOD command failed." must not read as done: the reply is judged as every
    // other command's is (a secure session keeps no transcript that would show the refusal).
    return MapReplyCode(frame_.OwnCommand("SITE CHMOD " + std::to_string(*mode) + " " + path));
  });
}

}  // namespace velkor::detail
