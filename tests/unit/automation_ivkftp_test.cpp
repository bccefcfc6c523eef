// IVKFTP as a late-binding host sees it: creation through the module, every member's
// DISPID and shape, and calls that travel through Invoke to the component and back.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include "client/dirir_members.h"

namespace velkor::detail {
namespace {

// One letter per parameter: b/h/i = BSTR/I2/I4 in, B/H/I/V = BSTR/I2/I4/VARIANT out,
// and the retval s/h/i/r = BSTR/I2/I4 property value or the method's result code.
std::string Shape(const MemberEntry& entry) {
  // Walks the parameters in declaration order and appends one piece for each, so three BSTR inputs
  // followed by an I4 retval come out as "bbb>i". An entry without parameters gives an empty
  // string.
  std::string out;
  for (std::uint32_t i = 0; i < entry.paramCount; ++i) {
    const ParamInfo& p = entry.params[i];
    // Any type other than the three named here falls through to 'v', so a wrong type in the table
    // still yields a letter and shows up as a mismatched shape.
    const char in = p.vt == VT_BSTR ? 'b' : p.vt == VT_I2 ? 'h' : p.vt == VT_I4 ? 'i' : 'v';
    switch (p.direction) {
      case ParamDirection::kIn:
        out += in;
        break;
      case ParamDirection::kOut:
        // Moves the letter to upper case by its offset, 'b' to 'B'. The arithmetic is done in int,
        // hence the cast back to char.
        out += static_cast<char>(in - 'a' + 'A');
        break;
      case ParamDirection::kRetVal:
        // The separator tells the two uses of a retval apart: a method returning I4 ends in ">i",
        // while a getter of the same type is "=i".
        out += entry.kind == MemberKind::kMethod ? '>' : '=';
        out += in == 'b' ? 's' : in;
        break;
      case ParamDirection::kInOut:  // event parameters only: never in a method's shape
        out += '^';
        break;
    }
  }
  return out;
}

// Checks the table from both sides. Each row looks up its entries by DISPID and kind, and the
// running total is then compared with the table's size, so an entry that no row describes also
// fails the test.
TEST(AutomationIVKFTP, EveryMemberHasItsDispidKindAndShape) {
  // A null shape is a claim of its own: the table must hold no entry of that kind for the DISPID.
  // SecureFTP, for instance, has only a put, so a getter for it would fail.
  struct Row {
    DISPID id;
    const char16_t* name;
    const char* method;  // shape of the method, or null
    const char* get;     // shape of the property get, or null
    const char* put;     // shape of the property put, or null
  };
  // The DISPIDs are not contiguous: 49 and 50 have no row. An entry using either would be caught
  // only by the size comparison at the end.
  const Row rows[] = {
      {1, u"Login", "bbb>i", nullptr, nullptr},
      {2, u"Logout", ">i", nullptr, nullptr},
      {3, u"UploadFile", "bb>i", nullptr, nullptr},
      {4, u"DownloadFile", "bb>i", nullptr, nullptr},
      {5, u"CreateRemoteDirectory", "b>i", nullptr, nullptr},
      {6, u"DeleteRemoteDirectory", "b>i", nullptr, nullptr},
      {7, u"RenameFile", "bb>i", nullptr, nullptr},
      {8, u"DeleteFile", "b>i", nullptr, nullptr},
      {9, u"MoveFileFolder", "bb>i", nullptr, nullptr},
      {10, u"DirectoryInfo", "bbV>i", nullptr, nullptr},
      {11, u"CurrentWorkingDir", "b>i", nullptr, nullptr},
      {12, u"ChangeToParentDirectory", ">i", nullptr, nullptr},
      {13, u"AppendFile", "bb>i", nullptr, nullptr},
      {14, u"ListDirectoryContents", "bb>i", nullptr, nullptr},
      {15, u"ResumeUploadFile", "bb>i", nullptr, nullptr},
      {16, u"ResumeDownloadFile", "bb>i", nullptr, nullptr},
      {17, u"UploadUniqueFile", "bb>i", nullptr, nullptr},
      {18, u"GetFileSize", "bI>i", nullptr, nullptr},
      {19, u"OperatingSystemType", "V>i", nullptr, nullptr},
      {20, u"ChangeToPresentDirectory", "V>i", nullptr, nullptr},
      {21, u"ExecuteCommand", "b>i", nullptr, nullptr},
      {22, u"MultipleDirectoryInfo", "bb>i", nullptr, nullptr},
      {23, u"MultipleFileList", "bb>i", nullptr, nullptr},
      {24, u"DeleteMultipleFile", "bbb>i", nullptr, nullptr},
      {25, u"DownloadMultipleFile", "bbbb>i", nullptr, nullptr},
      {26, u"UploadMultipleFile", "bbbb>i", nullptr, nullptr},
      {27, u"DirectoryListingStyle", "I>i", nullptr, nullptr},
      {28, u"TerminateTx", ">i", nullptr, nullptr},
      {29, u"CheckPermision", "biiiV>i", nullptr, nullptr},
      {30, u"SetPermissions", "bbiii>i", nullptr, nullptr},
      {31, u"TerminateDirectoryTx", ">i", nullptr, nullptr},
      {32, u"UploadDirectory", "bb>i", nullptr, nullptr},
      {33, u"DownloadDirectory", "bb>i", nullptr, nullptr},
      {34, u"FirewallHostIP", nullptr, "=s", "b"},
      {35, u"FirewallUserID", nullptr, "=s", "b"},
      {36, u"FirewallPassword", nullptr, "=s", "b"},
      {37, u"AccountNameID", nullptr, "=s", "b"},
      {38, u"FirewallPort", nullptr, "=h", "h"},
      {39, u"FirewallType", nullptr, "=h", "h"},
      {40, u"FTPServerResponse", nullptr, "=s", "b"},
      {41, u"ResponseTime", nullptr, "=s", "b"},
      {42, u"TimeOut", nullptr, "=i", "i"},
      {43, u"ErrorInformation", nullptr, "=s", "b"},
      {44, u"Mode", nullptr, "=h", "h"},
      {45, u"Type", nullptr, "=h", "h"},
      {46, u"PacketSize", nullptr, "=i", "i"},
      {47, u"ClientPort", nullptr, "=i", "i"},
      {48, u"MakeFile", "bb>i", nullptr, nullptr},
      {51, u"SecureFTP", nullptr, nullptr, "i"},
      {52, u"DirInfoToString", "bV>i", nullptr, nullptr},
      {53, u"ListFTPFiles", "bb>i", nullptr, nullptr},
      {54, u"ListFTPFileToString", "bV>i", nullptr, nullptr},
      {55, u"PresentDirectory", "B>i", nullptr, nullptr},
      {56, u"Pipelining", nullptr, "=i", "i"},
  };
  std::size_t expectedEntries = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Runs parallel to kinds: index k picks the expected shape here and the member kind there, so
    // both arrays must keep the order method, get, put.
    const char* want[] = {row.method, row.get, row.put};
    const MemberKind kinds[] = {MemberKind::kMethod, MemberKind::kPropertyGet,
                                MemberKind::kPropertyPut};
    for (int k = 0; k < 3; ++k) {
      // Counts matches instead of stopping at the first, so a duplicated entry fails with 2 just
      // as a missing one fails with 0.
      int found = 0;
      for (const MemberEntry& entry : kDIRIRMembers) {
        // The DISPID alone is not enough, because a property's get and put share it and are
        // separate entries.
        if (entry.dispid != row.id || entry.kind != kinds[k]) continue;
        ++found;
        EXPECT_EQ(std::u16string(entry.name), row.name);
        // Comparing a std::string with a null pointer is undefined, so an entry of an unwanted
        // kind skips the shape check and is reported through the count below.
        if (want[k] != nullptr) {
          EXPECT_EQ(Shape(entry), want[k]);
        }
        // Narrows the UTF-16 name one unit at a time, which is correct only while member names are
        // plain ASCII. The temporary u16string serves to find the length.
        const std::string name(entry.name, entry.name + std::u16string(entry.name).size());
        // Logout's help text spells the name "LogOut", unlike the member itself, so DISPID 2
        // cannot be built from the name as the others are.
        const std::string help = entry.kind == MemberKind::kMethod
                                     ? (row.id == 2 ? "method LogOut" : "method " + name)
                                     : "property " + name;
        EXPECT_EQ(entry.helpString, help);
      }
      EXPECT_EQ(found, want[k] != nullptr ? 1 : 0) << static_cast<int>(kinds[k]);
      // A property with get and put adds 2, a method or a put-only property adds 1. The rows above
      // sum to 69.
      expectedEntries += want[k] != nullptr ? 1 : 0;
    }
  }
  EXPECT_EQ(std::size(kDIRIRMembers), expectedEntries);  // nothing beyond the interface
}

// The VARIANT borrows the string: the caller's holder keeps ownership, so the result must not be
// passed to VariantClear. A null BSTR is allowed and stands for an empty string.
VARIANT Str(BSTR s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = s;
  return v;
}

TEST(AutomationIVKFTP, CreatedThroughTheModuleAndCalledLateBound) {
  // The unload checks below mean something only if no object or lock is left over from earlier, so
  // the test stops here otherwise.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_DIRIR, IID_IClassFactory, factory.put_void()), S_OK);
  ComPtr<IVKFTP> ftp;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVKFTP, ftp.put_void()), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory = nullptr;

  // This is a second object, independent of ftp. `same` is another interface on it, which lets
  // values set through Invoke be read back directly.
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IDispatch, dispatch.put_void()), S_OK);
  ComPtr<IVKFTP> same;
  ASSERT_EQ(dispatch.As(&same), S_OK);
  ComPtr<IUnknown> events;
  EXPECT_EQ(dispatch->QueryInterface(DIID__IVKFTPEvents, events.put_void()), E_NOINTERFACE);

  // rc = ftp.Login(host, user, "") -- an empty password is refused before any connection.
  std::u16string login = u"login";
  // GetIDsOfNames takes non-const name pointers, so the name lives in a mutable string. The
  // lower-case spelling must still resolve to Login.
  char16_t* names[] = {login.data()};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  Bstr host(u"127.0.0.1"), user(u"user");
  VARIANT args[] = {Str(nullptr), Str(user.get()), Str(host.get())};  // reverse order
  DISPPARAMS params{args, nullptr, 3, 0};
  Variant rc;
  ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, rc.put(), nullptr,
                             nullptr),
            S_OK);
  ASSERT_EQ(rc->vt, VT_I4);
  // The refusal arrives as the method's own result code in rc, while Invoke itself reports S_OK.
  EXPECT_EQ(rc->lVal, 100);

  // ftp.ClientPort = 2121; read back through the vtable and through Invoke.
  VARIANT port;
  VariantInit(&port);
  port.vt = VT_I4;
  port.lVal = 2121;
  // Automation requires the new value of a property put to be a named argument with this reserved
  // DISPID, so both argument counts are 1.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&port, &named, 1, 1};
  ASSERT_EQ(dispatch->Invoke(47, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                             nullptr),
            S_OK);
  std::int32_t direct = 0;
  ASSERT_EQ(same->get_ClientPort(&direct), S_OK);
  EXPECT_EQ(direct, 2121);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant got;
  ASSERT_EQ(dispatch->Invoke(47, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, got.put(), nullptr,
                             nullptr),
            S_OK);
  ASSERT_EQ(got->vt, VT_I4);
  EXPECT_EQ(got->lVal, 2121);

  // Releases the first object entirely, but only one of the two references on the second.
  ftp = nullptr;
  dispatch = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // `same` still holds one
  same = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace velkor::detail
