// The type library as hosts read it: through a component's GetTypeInfo, through the library
// itself, and as IDL-like text, all made from the member tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include "automation/bstr_text.h"
#include "client/dirir_members.h"
#include "hosting/class_table.h"
#include "hosting/type_library.h"

namespace velkor::detail {
namespace {

// Takes over the BSTR: the text is copied out first, then the string is freed, so the caller must
// not read or free the pointer afterwards. This is what lets the tests reuse the same name and doc
// variables for one GetDocumentation call after another without leaking.
std::string Text(BSTR owned) {
  std::string text = FromBstr(owned);
  SysFreeString(owned);
  return text;
}

// Asks by DISPID, not by table index, and gives the member's name first, then its parameters. The
// 16 slots bound the answer; the longest row in these tests, the ten names of the site-to-site
// Login, fits. The count starts at zero, so a failing call that leaves it alone yields an empty
// list, and each returned string is freed by Text.
std::vector<std::string> Names(ITypeInfo* info, MEMBERID id) {
  BSTR names[16] = {};
  std::uint32_t count = 0;
  EXPECT_EQ(info->GetNames(id, names, std::size(names), &count), S_OK);
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(Text(names[i]));
  return out;
}

// Goes from a live object to its description and back: the attributes, documentation and functions
// are compared with the member table, then a property set directly on the object is read through
// the description.
TEST(HostingTypeLibrary, ComponentDescribesItsInterfaceFromItsTable) {
  ComPtr<IVKFTP> ftp;
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  std::uint32_t count = 0;
  ASSERT_EQ(ftp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // A non-null start value shows that the failing call clears its out pointer. It is a plain
  // pointer because a ComPtr holding 1 would try to release it.
  ITypeInfo* bad = reinterpret_cast<ITypeInfo*>(1);
  // The only valid index is 0, since the count above is 1.
  EXPECT_EQ(ftp->GetTypeInfo(1, 0, &bad), DISP_E_BADINDEX);
  EXPECT_EQ(bad, nullptr);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(ftp->GetTypeInfo(0, 0, info.put()), S_OK);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IVKFTP);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  // Functions are counted by table entry, not by DISPID, so the get and the put of Mode count as
  // two although both have DISPID 44.
  EXPECT_EQ(attr->cFuncs, std::size(kDIRIRMembers));
  // Masked, so other type flags may be set without failing the check.
  EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  // The attributes belong to the type info and must be handed back to it; attr must not be read
  // after this.
  info->ReleaseTypeAttr(attr);

  BSTR name = nullptr;
  BSTR doc = nullptr;
  // MEMBERID_NIL asks about the interface itself. The two nulls leave out the help context and the
  // help file.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "IVKFTP");
  EXPECT_EQ(Text(doc), "IVKFTP Interface");
  // 44 is a DISPID here, while the entries of Mode lie at indexes 53 and 54 of the table.
  ASSERT_EQ(info->GetDocumentation(44, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "Mode");
  EXPECT_EQ(Text(doc), "property Mode");
  EXPECT_EQ(Names(info.get(), 1),
            (std::vector<std::string>{"Login", "strHostIP", "strUserID", "strPassword", "pRetVal"}));

  // Each function in table order, its parameters flagged as a host reads them.
  struct Row {
    // The position in the table, which GetFuncDesc takes; it can differ from the DISPID. Index 17
    // holds DISPID 18 and index 53 holds DISPID 44, so inserting a member earlier in the table
    // shifts these rows.
    std::uint32_t index;
    MEMBERID id;
    INVOKEKIND kind;
    std::vector<std::pair<VARTYPE, std::uint16_t>> params;  // the pointee's type for pointers
  };
  // A return value is also an out parameter, so kRet carries both flags. The flags are compared
  // for equality below, which keeps a plain out parameter from passing as the return value.
  constexpr std::uint16_t kIn = PARAMFLAG_FIN, kOut = PARAMFLAG_FOUT,
                          kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  // The rows cover inputs alone, outputs of different types and both accessors of one property.
  // GetFileSize, for example, takes a BSTR by value, then a pointer to VT_I4 for the size and a
  // pointer to VT_INT for its result code.
  const Row rows[] = {
      {0, 1, INVOKE_FUNC, {{VT_BSTR, kIn}, {VT_BSTR, kIn}, {VT_BSTR, kIn}, {VT_INT, kRet}}},
      {17, 18, INVOKE_FUNC, {{VT_BSTR, kIn}, {VT_I4, kOut}, {VT_INT, kRet}}},
      {18, 19, INVOKE_FUNC, {{VT_VARIANT, kOut}, {VT_INT, kRet}}},
      {53, 44, INVOKE_PROPERTYGET, {{VT_I2, kRet}}},
      {54, 44, INVOKE_PROPERTYPUT, {{VT_I2, kIn}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(row.index, &f), S_OK);
    EXPECT_EQ(f->memid, row.id);
    EXPECT_EQ(f->invkind, row.kind);
    // The function itself returns an HRESULT; the member's own result is the last parameter,
    // marked as the return value.
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    // Must stop the test on a mismatch, because the loop indexes the described parameters by the
    // expected count.
    ASSERT_EQ(f->cParams, static_cast<std::int16_t>(row.params.size()));
    for (std::size_t i = 0; i < row.params.size(); ++i) {
      const ELEMDESC& e = f->lprgelemdescParam[i];
      const bool pointer = e.tdesc.vt == VT_PTR;
      // In these rows, inputs are passed by value and everything else through a pointer: the put
      // of Mode has VT_I2 directly, the get has VT_PTR leading to VT_I2.
      EXPECT_EQ(pointer, row.params[i].second != kIn);
      // lptdesc is followed only for VT_PTR, as it shares its storage with other members that have
      // meaning for other types.
      EXPECT_EQ(pointer ? e.tdesc.lptdesc->vt : e.tdesc.vt, row.params[i].first) << i;
      EXPECT_EQ(e.paramdesc.wParamFlags, row.params[i].second) << i;
    }
    info->ReleaseFuncDesc(f);
  }
  FUNCDESC* none = nullptr;
  // The table size is the first index past the end, since indexes start at 0.
  EXPECT_EQ(info->GetFuncDesc(std::size(kDIRIRMembers), &none), TYPE_E_ELEMENTNOTFOUND);

  // Late binding through the description reaches the same object.
  MEMBERID id = 0;
  // Upper case shows that the lookup ignores case, as the member is named Mode. It is an array
  // because GetIDsOfNames takes pointers to writable characters, which a literal does not convert
  // to.
  char16_t mode[] = u"MODE";
  char16_t* names[] = {mode};
  ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 44);
  ASSERT_EQ(ftp->put_Mode(1), S_OK);
  VARIANT result;
  DISPPARAMS noArgs{nullptr, nullptr, 0, 0};
  // A property get needs no arguments: the pVal of the description comes back in result. The 1
  // written by put_Mode must return as VT_I2, the property's declared type.
  ASSERT_EQ(info->Invoke(ftp.get(), id, DISPATCH_PROPERTYGET, &noArgs, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I2);
  EXPECT_EQ(result.iVal, 1);
}

// Compares the library with the class table, class by class, going from each coclass to its two
// interfaces and back to the library that contains it.
TEST(HostingTypeLibrary, LibraryHoldsEachClassWithItsInterfaces) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadVelkorTypeLibrary(library.put()), S_OK);
  BSTR name = nullptr;
  BSTR doc = nullptr;
  // Index -1 stands for the library itself instead of one of its types.
  ASSERT_EQ(library->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "VELKORFTPLib");
  EXPECT_EQ(Text(doc), "VelkorFTP 1.0 Type Library");
  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&libAttr), S_OK);
  EXPECT_EQ(libAttr->guid, LIBID_VELKORFTPLib);
  EXPECT_EQ(libAttr->wMajorVerNum, 1);
  EXPECT_EQ(libAttr->wMinorVerNum, 0);
  library->ReleaseTLibAttr(libAttr);

  std::uint32_t built = 0;
  for (const ClassEntry& c : Classes()) {
    // An entry without a create function is not expected in the library, so it must not add to the
    // total checked at the end.
    if (c.create == nullptr) continue;
    ++built;
    SCOPED_TRACE(c.className);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.clsid, coclass.put()), S_OK);
    ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), c.className);
    EXPECT_EQ(Text(doc), c.typeLibraryHelp);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->cImplTypes, 2);
    coclass->ReleaseTypeAttr(attr);

    // The order matters: index 0 is the default interface and index 1 the default event source.
    // The flags are compared exactly, so the first must not carry the source flag.
    const struct {
      std::int32_t flags;
      const char* name;
      const char* help;
      std::size_t functions;
    } implemented[] = {{IMPLTYPEFLAG_FDEFAULT, c.interfaceName, c.interfaceHelp, c.members.size()},
                       {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, c.eventsName, c.eventsHelp,
                        c.eventMembers.size()}};
    for (std::uint32_t i = 0; i < 2; ++i) {
      std::int32_t flags = 0;
      HREFTYPE ref = 0;
      ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
      EXPECT_EQ(flags, implemented[i].flags);
      // An implemented interface is reached in two steps: its index gives a reference, and the
      // reference gives the type info.
      ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
      ComPtr<ITypeInfo> info;
      ASSERT_EQ(coclass->GetRefTypeInfo(ref, info.put()), S_OK);
      ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
      EXPECT_EQ(Text(name), implemented[i].name);
      EXPECT_EQ(Text(doc), implemented[i].help);
      ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
      EXPECT_EQ(attr->cFuncs, implemented[i].functions);
      info->ReleaseTypeAttr(attr);
    }
    ComPtr<IDispatch> object;
    // The description can also create the component, not only describe it.
    ASSERT_EQ(coclass->CreateInstance(nullptr, IID_IDispatch, object.put_void()), S_OK);
    ComPtr<ITypeLib> containing;
    // Starts at 99 so that an index left unwritten would not pass for a real one when it is given
    // to GetTypeInfoType below.
    std::uint32_t index = 99;
    ASSERT_EQ(coclass->GetContainingTypeLib(containing.put(), &index), S_OK);
    // The same object is expected, not a second library with equal contents.
    EXPECT_EQ(containing.get(), library.get());
    TYPEKIND kind{};
    ASSERT_EQ(library->GetTypeInfoType(index, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_COCLASS);
  }
  // Each built class brings a coclass, an interface and an event interface of its own: three
  // classes make 9 types.
  EXPECT_EQ(library->GetTypeInfoCount(), built * 3);
}

// Every method of the three interfaces, with the names hosts pass as named arguments; the
// property accessors take "pVal" (get) and "newVal" (put).
TEST(HostingTypeLibrary, EveryMethodNamesItsParameters) {
  struct Row {
    MEMBERID id;
    std::vector<std::string> names;  // the member, then its parameters, the result code last
  };
  // Rows are grouped by interface because DISPIDs repeat between them: 1 is Login in all three,
  // each time with other parameters. Names are compared letter for letter, so spellings such as
  // CheckPermision and FirstSidePort are part of what hosts rely on.
  const struct {
    const IID* iid;
    std::vector<Row> methods;
  } interfaces[] = {
      {&IID_IVKFTP,
       {
           {1, {"Login", "strHostIP", "strUserID", "strPassword", "pRetVal"}},
           {2, {"Logout", "pRetVal"}},
           {3, {"UploadFile", "strLocalFilePath", "strRemoteFilePath", "pRetVal"}},
           {4, {"DownloadFile", "strRemoteFilePath", "strLocalFilePath", "pRetVal"}},
           {5, {"CreateRemoteDirectory", "strRemoteFolderPath", "pRetVal"}},
           {6, {"DeleteRemoteDirectory", "strRemoteFolderPath", "pRetVal"}},
           {7, {"RenameFile", "strOldRemoteFilePath", "strNewRemoteFilePath", "pRetVal"}},
           {8, {"DeleteFile", "strRemoteFilePath", "pRetVal"}},
           {9, {"MoveFileFolder", "strOldRemoteFilePath", "strNewRemoteFilePath", "pRetVal"}},
           {10,
            {"DirectoryInfo", "strRemoteFolderPath", "strLocalFilePath", "DirInfoString",
             "pRetVal"}},
           {11, {"CurrentWorkingDir", "strRemoteFolderPath", "pRetVal"}},
           {12, {"ChangeToParentDirectory", "pRetVal"}},
           {13, {"AppendFile", "strLocalFilePath", "strRemoteFilePath", "pRetVal"}},
           {14, {"ListDirectoryContents", "strRemoteFolderPath", "strLocalFilePath", "pRetVal"}},
           {15, {"ResumeUploadFile", "strLocalFilePath", "strRemoteFilePath", "pRetVal"}},
           {16, {"ResumeDownloadFile", "strRemoteFilePath", "strLocalFilePath", "pRetVal"}},
           {17, {"UploadUniqueFile", "strLocalFilePath", "strRemoteFolderPath", "pRetVal"}},
           {18, {"GetFileSize", "strRemotePath", "pSize", "pRetVal"}},
           {19, {"OperatingSystemType", "pType", "pRetVal"}},
           {20, {"ChangeToPresentDirectory", "pDirectory", "pRetVal"}},
           {21, {"ExecuteCommand", "strRemoteCommand", "pRetVal"}},
           {22, {"MultipleDirectoryInfo", "strRemoteDir", "strLocalFile", "pRetVal"}},
           {23, {"MultipleFileList", "strRemoteFiles", "strLocalFilePath", "pRetVal"}},
           {24,
            {"DeleteMultipleFile", "strRemoteFiles", "strRemoteFolder", "strPattern", "pRetVal"}},
           {25,
            {"DownloadMultipleFile", "strRemoteFiles", "strLocalFolderPath", "strRemoteFolderPath",
             "strPattern", "pRetVal"}},
           {26,
            {"UploadMultipleFile", "strLocalFiles", "strRemoteFolderPath", "strLocalFolderPath",
             "strPattern", "pRetVal"}},
           {27, {"DirectoryListingStyle", "pListingStyle", "pRetVal"}},
           {28, {"TerminateTx", "pRetVal"}},
           {29,
            {"CheckPermision", "strRemotePath", "iOwner", "iGroup", "iOthers", "pPermissions",
             "pRetVal"}},
           {30,
            {"SetPermissions", "strRemotePath", "strPermissions", "iOwner", "iGroup", "iOthers",
             "pRetVal"}},
           {31, {"TerminateDirectoryTx", "pRetVal"}},
           {32, {"UploadDirectory", "strSourcePath", "strDestinationPath", "pRetVal"}},
           {33, {"DownloadDirectory", "strSourcePath", "strDestinationPath", "pRetVal"}},
           {48, {"MakeFile", "strRemotePath", "strText", "pRetVal"}},
           {52, {"DirInfoToString", "strRemoteFolderPath", "vDirInfo", "pRetVal"}},
           {53, {"ListFTPFiles", "RemoteFolderPath", "LocalFilePath", "pRetVal"}},
           {54, {"ListFTPFileToString", "RemotePath", "ListString", "pRetVal"}},
           {55, {"PresentDirectory", "Directory", "pRetVal"}},
       }},
      {&IID_IVKFTPProxy,
       {
           {1, {"Login", "strProxyHost", "strUserID", "strPassword", "pRetVal"}},
           {2, {"Logout", "pRetVal"}},
           {3, {"PresentDirectory", "DirName", "pRetVal"}},
           {4, {"DirectoryInfo", "strDirName", "strFilePath", "pRetVal"}},
           {5, {"DownloadFile", "strSourceFilePath", "strDestinationFilePath", "pRetVal"}},
       }},
      {&IID_IVKFTPSiteToSite,
       {
           {1,
            {"Login", "strFirstSiteName", "FirstSidePort", "strFirstSiteUserName",
             "strFirstSitePassword", "strSecondSiteName", "SecondSitePort", "strSecondSiteUserName",
             "strSecondSitePassword", "pRetVal"}},
           {2, {"Logout", "pRetVal"}},
           {3, {"TransmitFile", "strSourcePath", "strDestinationPath", "pRetVal"}},
       }},
  };
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadVelkorTypeLibrary(library.put()), S_OK);
  for (const auto& interface : interfaces) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*interface.iid, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // Copied out because attr is gone after the release; the same is done with the fields of each
    // function below.
    const std::uint16_t functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    std::size_t methods = 0;
    for (std::uint16_t i = 0; i < functions; ++i) {
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
      const MEMBERID id = f->memid;
      const INVOKEKIND kind = f->invkind;
      const auto params = static_cast<std::size_t>(f->cParams);
      info->ReleaseFuncDesc(f);
      const std::vector<std::string> names = Names(info.get(), id);
      ASSERT_FALSE(names.empty());
      SCOPED_TRACE(names[0]);
      if (kind != INVOKE_FUNC) {
        // A get is listed before its put and GetNames reads the first entry of a DISPID.
        EXPECT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[1] == "pVal" || names[1] == "newVal") << names[1];
        continue;
      }
      ++methods;
      const Row* row = nullptr;
      for (const Row& r : interface.methods) {
        // Found by DISPID, so the order of the rows is free. The pointer stays valid because the
        // table outlives the loop.
        if (r.id == id) row = &r;
      }
      ASSERT_NE(row, nullptr) << "no row for DISPID " << id;
      EXPECT_EQ(names, row->names);
      // The description counts parameters only, while the row also holds the member's name: Login
      // of IVKFTP has 4 parameters and 5 names.
      EXPECT_EQ(params + 1, row->names.size());
    }
    // The lookup above catches a method without a row; this count catches a row without a method.
    EXPECT_EQ(methods, interface.methods.size());
  }
}

// Looks for fragments anywhere in the text, so their order is not checked, but a fragment of
// several lines pins those lines, with their indentation, next to each other.
TEST(HostingTypeLibrary, TextShowsTheLibraryAsIdl) {
  BSTR owned = nullptr;
  ASSERT_EQ(WriteTypeLibraryText(&owned), S_OK);
  const std::string text = Text(owned);
  const char* lines[] = {
      "  uuid(1CD25538-2930-4146-A3EC-158A0FD850E0),\n  version(1.0),\n"
      "  helpstring(\"VelkorFTP 1.0 Type Library\")\n]\nlibrary VELKORFTPLib\n{\n",
      "    object,\n    uuid(C7606774-C688-4057-A23F-4DB3E2F79B07),\n    dual,\n"
      "    helpstring(\"IVKFTP Interface\"),\n    pointer_default(unique)\n  ]\n"
      "  interface IVKFTP : IDispatch\n  {\n",
      "    [id(1), helpstring(\"method Login\")] HRESULT Login([in] BSTR strHostIP, [in] BSTR "
      "strUserID, [in] BSTR strPassword, [out, retval] int* pRetVal);\n",
      "    [id(18), helpstring(\"method GetFileSize\")] HRESULT GetFileSize([in] BSTR "
      "strRemotePath, [out] long* pSize, [out, retval] int* pRetVal);\n",
      "    [propget, id(44), helpstring(\"property Mode\")] HRESULT Mode([out, retval] short* "
      "pVal);\n",
      "    [propput, id(44), helpstring(\"property Mode\")] HRESULT Mode([in] short newVal);\n",
      "    [id(55), helpstring(\"method PresentDirectory\")] HRESULT PresentDirectory([out] BSTR* "
      "Directory, [out, retval] int* pRetVal);\n",
      "    uuid(93821F4F-D90F-4F8E-8D3B-AF5777019C43),\n"
      "    helpstring(\"_IVKFTPEvents Interface\")\n  ]\n  dispinterface _IVKFTPEvents\n  {\n"
      "    properties:\n    methods:\n",
      "    [id(1), helpstring(\"event TransferProgress: bytes done and in all (-1 when unknown); "
      "set pbCancel to stop the transfer\")] void TransferProgress([in] BSTR strPath, [in] "
      "double dBytesDone, [in] double dBytesTotal, [in, out] VARIANT_BOOL* pbCancel);\n",
      "    [id(2), helpstring(\"event ItemDone: one item of a many-item call, with its code\")] "
      "void ItemDone([in] BSTR strPath, [in] long iResult);\n  };\n",
      "    uuid(4DD2BB71-49C1-4992-903A-4ADC991CFE9D),\n    helpstring(\"DIRIR Class\")\n  ]\n"
      "  coclass DIRIR\n  {\n    [default] interface IVKFTP;\n"
      "    [default, source] dispinterface _IVKFTPEvents;\n  };\n",
  };
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
  // One line per member of every built class, and the library closes.
  std::size_t members = 0;
  for (const ClassEntry& c : Classes()) {
    // Event members are left out because their lines return void and the search below does not
    // count them.
    if (c.create != nullptr) members += c.members.size();
  }
  std::size_t functions = 0;
  // The spaces on both sides match the return type alone. Each accessor has its own line, so Mode
  // counts twice here, as it does in the member table.
  for (auto at = text.find(" HRESULT "); at != std::string::npos; at = text.find(" HRESULT ", at + 1)) {
    ++functions;
  }
  EXPECT_EQ(functions, members);
  EXPECT_EQ(text.substr(text.size() - 3), "};\n");
}

}  // namespace
}  // namespace velkor::detail
