/*
 * Builds the module's type library in memory from the class table and serves it both as COM
 * objects and as IDL text. One static Library, made on first use, turns each class that can be
 * created into three linked type infos: its interface, its events and its coclass. Lookups by
 * index, GUID or name walk that one list, and the text is written from the same list, so the two
 * forms describe the same types. The list is filled in the constructor and not extended
 * afterwards, which lets the pointers handed out stay valid.
 */
#include "hosting/type_library.h"

#include <cstdio>
#include <deque>
#include <new>
#include <vector>

#include <velkorftp/guids.h>

#include "automation/bstr_text.h"
#include "platform/text_convert.h"
#include "automation/table_type_info.h"
#include "automation/type_info_lookup.h"
#include "hosting/class_table.h"

namespace velkor::detail {
namespace {

constexpr char kLibraryName[] = "VELKORFTPLib";
constexpr char kLibraryHelp[] = "VelkorFTP 1.0 Type Library";

// Compares without regard to case, but folds only A to Z, so the result does not depend on a
// locale. The lengths are compared first, which also keeps the loop within both texts.
bool SameName(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; };
    if (fold(a[i]) != fold(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The library object behind ITypeLib. It owns the type infos, and they point back at it.
class Library final : public ITypeLib {
 public:
  Library() {
    for (const ClassEntry& c : Classes()) {
      // A class that is not built gets no type infos, in line with registration, which skips it
      // too.
      if (c.create == nullptr) continue;
      // The three infos of a class stand together in this order, so the first built class has
      // indexes 0 to 2 and the second 3 to 5. The coclass comes last because it refers to the
      // other two.
      StaticTypeInfo& dual = Add({c.interfaceId, c.interfaceName, c.interfaceHelp, TKIND_INTERFACE,
                                  TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
                                  c.members});
      StaticTypeInfo& events = Add({c.eventsId, c.eventsName, c.eventsHelp, TKIND_DISPATCH,
                                    TYPEFLAG_FDISPATCHABLE, c.eventMembers});
      StaticTypeInfo& coclass = Add({c.clsid, c.className, c.typeLibraryHelp, TKIND_COCLASS,
                                     TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, {}, c.create});
      coclass.AddImplemented(&dual, IMPLTYPEFLAG_FDEFAULT);
      // The source flag marks the events as an interface the class calls rather than implements;
      // both entries are the default of their direction.
      coclass.AddImplemented(&events, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    }
  }

  const std::deque<StaticTypeInfo>& infos() const { return infos_; }

  // Searches infos of every kind, so an interface IID, an events IID and a CLSID are all found
  // here; null means none matches.
  StaticTypeInfo* Find(const GUID& guid) {
    for (StaticTypeInfo& info : infos_) {
      if (*info.description().guid == guid) return &info;
    }
    return nullptr;
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
      *object = static_cast<ITypeLib*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a constant because the library is a static object: releasing it never destroys
  // it.
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }

  std::uint32_t GetTypeInfoCount() override { return static_cast<std::uint32_t>(infos_.size()); }

  HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = index < infos_.size() ? &infos_[index] : nullptr;
    return *info != nullptr ? S_OK : TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetTypeInfoType(std::uint32_t index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = infos_[index].description().kind;
    return S_OK;
  }

  HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = Find(guid);
    return *info != nullptr ? S_OK : TYPE_E_ELEMENTNOTFOUND;
  }

  // The attributes are a fresh allocation for each call, to be given back through ReleaseTLibAttr,
  // which deletes them.
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (attr == nullptr) return E_POINTER;
    *attr = new (std::nothrow) TLIBATTR{LIBID_VELKORFTPLib, 0, 1, 1, 0, 0};
    return *attr != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetDocumentation(std::int32_t index, BSTR* name, BSTR* doc, std::uint32_t* helpContext,
                           BSTR* helpFile) override {
    // A negative index asks about the library itself. Any other index is a type's, and
    // MEMBERID_NIL then asks that type info about the type and not one of its members.
    if (index >= 0) {
      if (static_cast<std::uint32_t>(index) >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
      return infos_[index].GetDocumentation(MEMBERID_NIL, name, doc, helpContext, helpFile);
    }
    if (name != nullptr) *name = ToBstr(kLibraryName);
    if (doc != nullptr) *doc = ToBstr(kLibraryHelp);
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return S_OK;
  }

  // Looks through type names and member names; parameter names are not searched. The return value
  // is S_OK either way, and the answer is in `found`.
  HRESULT IsName(char16_t* name, std::uint32_t, std::int32_t* found) override {
    if (name == nullptr || found == nullptr) return E_POINTER;
    *found = 0;
    const std::u16string_view wanted(name);
    for (const StaticTypeInfo& info : infos_) {
      if (SameName(wanted, info.description().name)) *found = 1;
      for (const MemberEntry& m : info.description().members) {
        if (SameName(wanted, Utf16ToUtf8(m.name))) *found = 1;
      }
    }
    return S_OK;
  }

  HRESULT FindName(char16_t*, std::uint32_t, ITypeInfo**, MEMBERID*, std::uint16_t* found) override {
    if (found != nullptr) *found = 0;
    return E_NOTIMPL;
  }

  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  StaticTypeInfo& Add(TypeDescription d) {
    // The size is read before the element is added, so each info receives its own index, starting
    // at 0.
    return infos_.emplace_back(d, this, static_cast<std::uint32_t>(infos_.size()));
  }

  // A vector would move its elements as it grows and break those pointers.
  std::deque<StaticTypeInfo> infos_;  // stable addresses: classes point at their interfaces
};

Library& TheLibrary() {
  // Built by the first caller; C++ makes other threads wait until the constructor is done.
  static Library library;
  return library;
}

std::string Uuid(const GUID& g) {
  // 32 hex digits, 4 hyphens and the closing zero make 37. IDL's uuid() takes the text without
  // braces.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The IDL type without its pointer star, which WriteMember adds. A method's return value is
// written as int whatever its vt says, while a property's goes through the switch; a vt not listed
// is written as VARIANT.
std::string TypeName(const ParamInfo& p, const MemberEntry& entry) {
  if (p.direction == ParamDirection::kRetVal && entry.kind == MemberKind::kMethod) return "int";
  switch (p.vt) {
    case VT_BSTR: return "BSTR";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_VARIANT: return "VARIANT";
    case VT_R8: return "double";
    case VT_BOOL: return "VARIANT_BOOL";
    default: return "VARIANT";
  }
}

// `result` is "HRESULT" for an interface's members, "void" for an event's.
void WriteMember(std::string& out, const MemberEntry& m, const char* result) {
  out += "    [";
  if (m.kind == MemberKind::kPropertyGet) out += "propget, ";
  if (m.kind == MemberKind::kPropertyPut) out += "propput, ";
  out += "id(" + std::to_string(m.dispid) + "), helpstring(\"" + m.helpString + "\")] " + result +
         " " + Utf16ToUtf8(m.name) + "(";
  // The names run parallel to the parameters, so the list must hold at least paramCount of them.
  const std::vector<std::string> names = ParameterNames(m);
  for (std::uint32_t i = 0; i < m.paramCount; ++i) {
    const ParamInfo& p = m.params[i];
    if (i > 0) out += ", ";
    out += p.direction == ParamDirection::kIn      ? "[in] "
           : p.direction == ParamDirection::kOut   ? "[out] "
           : p.direction == ParamDirection::kInOut ? "[in, out] "
                                                   : "[out, retval] ";
    out += TypeName(p, m);
    // Whatever hands a value back is passed by pointer: an out parameter `size` of type VT_I4
    // becomes "[out] long* size".
    if (p.direction != ParamDirection::kIn) out += '*';
    out += ' ' + names[i];
  }
  out += ");\n";
}

}  // namespace

ITypeLib* TypeLibrary() noexcept { return &TheLibrary(); }

// Writes the library as IDL, one block per type info in list order, so an interface and its events
// are declared before the coclass that names them.
std::string TypeLibraryText() {
  std::string out = "[\n  uuid(" + Uuid(LIBID_VELKORFTPLib) +
                    "),\n  version(1.0),\n  helpstring(\"" + kLibraryHelp + "\")\n]\nlibrary " +
                    kLibraryName + "\n{\n  importlib(\"stdole2.tlb\");\n";
  for (const StaticTypeInfo& info : TheLibrary().infos()) {
    const TypeDescription& d = info.description();
    out += "\n  [\n";
    if (d.kind == TKIND_INTERFACE) out += "    object,\n";
    out += "    uuid(" + Uuid(*d.guid) + "),\n";
    if (d.kind == TKIND_INTERFACE) out += "    dual,\n";
    out += "    helpstring(\"" + std::string(d.help) + "\")";
    if (d.kind == TKIND_INTERFACE) out += ",\n    pointer_default(unique)";
    out += "\n  ]\n";
    switch (d.kind) {
      case TKIND_INTERFACE:
        out += "  interface " + std::string(d.name) + " : IDispatch\n  {\n";
        for (const MemberEntry& m : d.members) WriteMember(out, m, "HRESULT");
        out += "  };\n";
        break;
      case TKIND_DISPATCH:
        out += "  dispinterface " + std::string(d.name) + "\n  {\n    properties:\n    methods:\n";
        for (const MemberEntry& m : d.members) WriteMember(out, m, "void");
        out += "  };\n";
        break;
      default: {
        // A coclass info took its GUID from the class table, so the lookup leads back to its
        // entry, which is used without a null test. An info of another kind that reached this
        // branch would break that.
        const ClassEntry* c = FindClass(*d.guid);
        out += "  coclass " + std::string(d.name) + "\n  {\n    [default] interface " +
               c->interfaceName + ";\n    [default, source] dispinterface " + c->eventsName +
               ";\n  };\n";
      }
    }
  }
  out += "};\n";
  return out;
}

HRESULT InterfaceTypeInfo(const IID& iid, ITypeInfo** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = TheLibrary().Find(iid);
  return *out != nullptr ? S_OK : TYPE_E_ELEMENTNOTFOUND;
}

// Goes from an interface to the coclass that offers it: the class table gives the CLSID, and the
// library gives the info for it. A class in the table that is not built has no info and ends in
// TYPE_E_ELEMENTNOTFOUND as well.
HRESULT ClassTypeInfoByInterface(const IID& iid, ITypeInfo** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const ClassEntry* c = FindClassByInterface(iid);
  if (c == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  *out = TheLibrary().Find(*c->clsid);
  return *out != nullptr ? S_OK : TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace velkor::detail

namespace velkor {

// Every caller gets the same static object, so a reference it holds or drops has no effect on its
// life.
HRESULT LoadVelkorTypeLibrary(ITypeLib** out) {
  if (out == nullptr) return E_POINTER;
  *out = detail::TypeLibrary();
  return S_OK;
}

HRESULT WriteTypeLibraryText(BSTR* out) {
  if (out == nullptr) return E_POINTER;
  // Building the text allocates many strings; an exception becomes E_OUTOFMEMORY with a null
  // result and does not reach the caller.
  try {
    *out = detail::ToBstr(detail::TypeLibraryText());
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
}

}  // namespace velkor
