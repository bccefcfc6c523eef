/*
 * Describes one COM type (interface, event interface or class) from the member table in `d_` and
 * the implemented types in `implemented_`. A client takes the counts from GetTypeAttr, then passes
 * indexes below them to GetFuncDesc, or to GetRefTypeOfImplType and on to GetRefTypeInfo. Name
 * lookup and calls go on to GetIdsOfNamesFromTable and InvokeFromTable with the same table.
 * Attribute and function descriptors are heap blocks that must come back through the matching
 * Release method.
 */
#include "automation/table_type_info.h"

#include <new>

#include <velkorftp/guids.h>

#include "automation/bstr_text.h"
#include "platform/text_convert.h"

namespace velkor::detail {
namespace {

constexpr std::uint16_t kStandardSlots = 7;  // IUnknown and IDispatch come first

// One allocation per FUNCDESC; the descriptor comes first so that its address is the block's.
struct FuncDescBlock {
  FUNCDESC desc;
  ELEMDESC params[kMaxParameters];
  // An output parameter is described as VT_PTR to one of these; entry i serves parameter i, so the
  // pointed-to type lives exactly as long as its descriptor.
  TYPEDESC pointees[kMaxParameters];
};
// Standard layout guarantees that the first member shares the address of the whole object, which
// the cast in ReleaseFuncDesc depends on.
static_assert(std::is_standard_layout_v<FuncDescBlock>);

INVOKEKIND InvokeKindOf(MemberKind kind) {
  switch (kind) {
    case MemberKind::kPropertyGet: return INVOKE_PROPERTYGET;
    case MemberKind::kPropertyPut: return INVOKE_PROPERTYPUT;
    case MemberKind::kMethod: break;
  }
  return INVOKE_FUNC;
}

// Where a pointer is wanted, writes the owned text; the caller's slot owns it then.
void GiveText(BSTR* slot, const std::string& text) {
  if (slot != nullptr) *slot = ToBstr(text);
}

}  // namespace

// Takes the names from the space-separated `paramNames` text, or makes up generic ones, so the
// result has exactly paramCount entries either way.
std::vector<std::string> ParameterNames(const MemberEntry& entry) {
  std::vector<std::string> names;
  if (entry.paramNames != nullptr) {
    std::string_view rest = entry.paramNames;
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      // A space at position 0 comes from a leading or doubled space and adds no name: "a  b" gives
      // two names, not three.
      if (space != 0) names.emplace_back(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  // A list of the wrong length is dropped whole, since there is no telling which parameter lacks
  // its name.
  if (names.size() == entry.paramCount) return names;
  names.clear();
  for (std::uint32_t i = 0; i < entry.paramCount; ++i) {
    if (entry.kind == MemberKind::kPropertyGet) {
      names.emplace_back("pVal");
    } else {
      names.emplace_back("newVal");
    }
  }
  return names;
}

HRESULT StaticTypeInfo::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
    *object = static_cast<ITypeInfo*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT StaticTypeInfo::GetTypeAttr(TYPEATTR** attr) {
  if (attr == nullptr) return E_POINTER;
  *attr = new (std::nothrow) TYPEATTR{};
  if (*attr == nullptr) return E_OUTOFMEMORY;
  TYPEATTR& a = **attr;
  a.guid = *d_.guid;
  a.memidConstructor = MEMBERID_NIL;
  a.memidDestructor = MEMBERID_NIL;
  a.typekind = d_.kind;
  // These two counts are the bounds that GetFuncDesc and GetRefTypeOfImplType check their indexes
  // against.
  a.cFuncs = static_cast<std::uint16_t>(d_.members.size());
  a.cImplTypes = static_cast<std::uint16_t>(implemented_.size());
  if (d_.kind == TKIND_INTERFACE) {
    // The table size covers the inherited slots too: three members give (7 + 3) * 8 = 80 bytes
    // with 8-byte pointers.
    a.cbSizeVft = static_cast<std::uint16_t>((kStandardSlots + d_.members.size()) * sizeof(void*));
  }
  a.cbSizeInstance = sizeof(void*);
  a.cbAlignment = alignof(void*);
  a.wTypeFlags = d_.flags;
  a.wMajorVerNum = 1;
  a.wMinorVerNum = 0;
  return S_OK;
}

HRESULT StaticTypeInfo::GetTypeComp(ITypeComp** comp) {
  if (comp != nullptr) *comp = nullptr;
  return E_NOTIMPL;
}

HRESULT StaticTypeInfo::GetFuncDesc(std::uint32_t index, FUNCDESC** desc) {
  if (desc == nullptr) return E_POINTER;
  *desc = nullptr;
  if (index >= d_.members.size()) return TYPE_E_ELEMENTNOTFOUND;
  const MemberEntry& entry = d_.members[index];
  // The block's arrays have kMaxParameters entries, so a larger count would write past their end
  // in the loop below.
  if (entry.paramCount > kMaxParameters) return E_UNEXPECTED;
  // The braces zero the whole block, so fields not set below read as 0 or null.
  auto* block = new (std::nothrow) FuncDescBlock{};
  if (block == nullptr) return E_OUTOFMEMORY;
  FUNCDESC& f = block->desc;
  // An event interface is a dispinterface: its members have no slots and return nothing.
  const bool dispatchOnly = d_.kind == TKIND_DISPATCH;
  f.memid = entry.dispid;
  f.funckind = dispatchOnly ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
  f.invkind = InvokeKindOf(entry.kind);
  f.callconv = CC_CDECL;
  f.cParams = static_cast<std::int16_t>(entry.paramCount);
  // The offset is in bytes and follows table order, so the table must list members in the order
  // the interface declares them: index 2 gives (7 + 2) * 8 = 72 with 8-byte pointers.
  f.oVft = dispatchOnly ? 0 : static_cast<std::int16_t>((kStandardSlots + index) * sizeof(void*));
  f.elemdescFunc.tdesc.vt = dispatchOnly ? VARTYPE{VT_VOID} : VARTYPE{VT_HRESULT};
  f.lprgelemdescParam = entry.paramCount > 0 ? block->params : nullptr;
  for (std::uint32_t i = 0; i < entry.paramCount; ++i) {
    const ParamInfo& p = entry.params[i];
    ELEMDESC& e = block->params[i];
    // An input carries its type directly; everything else is passed by address and becomes a
    // pointer to its type.
    if (p.direction == ParamDirection::kIn) {
      e.tdesc.vt = p.vt;
      e.paramdesc.wParamFlags = PARAMFLAG_FIN;
      continue;
    }
    // A method's result code is an INT; other outputs keep their own type.
    const bool resultCode =
        p.direction == ParamDirection::kRetVal && entry.kind == MemberKind::kMethod;
    block->pointees[i].vt = resultCode ? VARTYPE{VT_INT} : p.vt;
    e.tdesc.vt = VT_PTR;
    e.tdesc.lptdesc = &block->pointees[i];
    e.paramdesc.wParamFlags =
        p.direction == ParamDirection::kRetVal  ? PARAMFLAG_FOUT | PARAMFLAG_FRETVAL
        : p.direction == ParamDirection::kInOut ? PARAMFLAG_FIN | PARAMFLAG_FOUT
                                                : PARAMFLAG_FOUT;
  }
  *desc = &block->desc;
  return S_OK;
}

// The description has no variables, and GetTypeAttr leaves their count at zero, so every index is
// out of range.
HRESULT StaticTypeInfo::GetVarDesc(std::uint32_t, VARDESC** desc) {
  if (desc != nullptr) *desc = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

// Puts the member's own name first and its parameters' names after it, in order; `count` tells how
// many slots were filled.
HRESULT StaticTypeInfo::GetNames(MEMBERID id, BSTR* names, std::uint32_t max,
                                 std::uint32_t* count) {
  if (names == nullptr || count == nullptr) return E_POINTER;
  *count = 0;
  for (const MemberEntry& entry : d_.members) {
    // If several entries share a dispid, as a property's getter and setter may, the first in the
    // table answers.
    if (entry.dispid != id) continue;
    try {
      std::vector<std::string> all{Utf16ToUtf8(entry.name)};
      for (std::string& p : ParameterNames(entry)) all.push_back(std::move(p));
      for (const std::string& n : all) {
        // A short array is no error: a member with two parameters and `max` 2 yields its name and
        // the first parameter's.
        if (*count == max) break;
        names[(*count)++] = ToBstr(n);
      }
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

// The handle is simply the index into `implemented_`, which GetRefTypeInfo takes back and checks
// again.
HRESULT StaticTypeInfo::GetRefTypeOfImplType(std::uint32_t index, HREFTYPE* ref) {
  if (ref == nullptr) return E_POINTER;
  if (index >= implemented_.size()) return TYPE_E_ELEMENTNOTFOUND;
  *ref = index;
  return S_OK;
}

HRESULT StaticTypeInfo::GetImplTypeFlags(std::uint32_t index, std::int32_t* flags) {
  if (flags == nullptr) return E_POINTER;
  if (index >= implemented_.size()) return TYPE_E_ELEMENTNOTFOUND;
  *flags = implemented_[index].flags;
  return S_OK;
}

HRESULT StaticTypeInfo::GetIDsOfNames(char16_t** names, std::uint32_t count, MEMBERID* ids) {
  // IID_NULL fills the reserved interface id that IDispatch has in its lookup and ITypeInfo lacks.
  return GetIdsOfNamesFromTable(d_.members, IID_NULL, names, count, ids);
}

HRESULT StaticTypeInfo::Invoke(void* instance, MEMBERID id, std::uint16_t flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                               std::uint32_t* argErr) {
  if (instance == nullptr) return E_INVALIDARG;
  if (d_.kind != TKIND_INTERFACE) return TYPE_E_WRONGTYPEKIND;
  // `instance` arrives untyped, so the caller must pass a pointer to the IDispatch base itself;
  // the cast cannot check or adjust it.
  return InvokeFromTable(d_.members, static_cast<IDispatch*>(instance), id, IID_NULL, flags,
                         params, result, argErr);
}

HRESULT StaticTypeInfo::GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc,
                                         std::uint32_t* helpContext, BSTR* helpFile) {
  try {
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    // MEMBERID_NIL asks about the type itself rather than one of its members.
    if (id == MEMBERID_NIL) {
      GiveText(name, d_.name);
      GiveText(doc, d_.help);
      return S_OK;
    }
    for (const MemberEntry& entry : d_.members) {
      if (entry.dispid != id) continue;
      GiveText(name, Utf16ToUtf8(entry.name));
      GiveText(doc, entry.helpString);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT StaticTypeInfo::GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, std::uint16_t*) {
  return TYPE_E_WRONGTYPEKIND;  // only module type descriptions have entry points
}

HRESULT StaticTypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (ref >= implemented_.size()) return TYPE_E_ELEMENTNOTFOUND;
  *info = implemented_[ref].info;
  (*info)->AddRef();
  // The reference added above belongs to the caller, who must release it.
  return S_OK;
}

HRESULT StaticTypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, void** address) {
  if (address != nullptr) *address = nullptr;
  return TYPE_E_WRONGTYPEKIND;
}

HRESULT StaticTypeInfo::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The result is already null here, so each refusal below leaves the caller with no stale
  // pointer. Only a class description can create objects, and only when its table entry supplies a
  // `create` function.
  if (d_.kind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (d_.create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return d_.create(iid, object);
}

HRESULT StaticTypeInfo::GetMops(MEMBERID, BSTR* mops) {
  if (mops != nullptr) *mops = nullptr;
  return S_OK;  // no marshalling opcodes: the empty string
}

HRESULT StaticTypeInfo::GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) {
  if (lib != nullptr) {
    *lib = library_;
    // The caller receives its own reference to the library; either output may be null when it is
    // not wanted.
    library_->AddRef();
  }
  if (index != nullptr) *index = index_;
  return S_OK;
}

void StaticTypeInfo::ReleaseTypeAttr(TYPEATTR* attr) { delete attr; }

void StaticTypeInfo::ReleaseFuncDesc(FUNCDESC* desc) {
  // Frees the parameter and pointee arrays together with the descriptor, so `desc` must be a
  // pointer GetFuncDesc gave out, not a copy of the structure.
  delete reinterpret_cast<FuncDescBlock*>(desc);
}

// GetVarDesc gives out no descriptor, so there is nothing to free.
void StaticTypeInfo::ReleaseVarDesc(VARDESC*) {}

}  // namespace velkor::detail
