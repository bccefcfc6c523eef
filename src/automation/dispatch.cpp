// The table-driven halves of IDispatch: name lookup and the late-bound call.
#include <velkorftp/guids.h>

#include "automation/dispatch_table.h"

namespace velkor::detail {
namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

// Automation names are matched without regard to case ("login" finds Login).
bool SameName(const char16_t* a, const char16_t* b) {
  for (; *a != u'\0' && *b != u'\0'; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  return *a == *b;
}

bool Accepts(const MemberEntry& entry, std::uint16_t flags) {
  switch (entry.kind) {
    case MemberKind::kMethod:
      return (flags & DISPATCH_METHOD) != 0;
    case MemberKind::kPropertyGet:
      return (flags & DISPATCH_PROPERTYGET) != 0;
    case MemberKind::kPropertyPut:
      return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  }
  return false;
}

// A put is only a put; otherwise a method wins over a property get, as hosts that call
// `obj.Name` with DISPATCH_METHOD|DISPATCH_PROPERTYGET expect.
const MemberEntry* Choose(std::span<const MemberEntry> table, DISPID member,
                          std::uint16_t flags) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const MemberEntry* get = nullptr;
  for (const MemberEntry& entry : table) {
    if (entry.dispid != member || !Accepts(entry, flags)) continue;
    if (put || entry.kind == MemberKind::kMethod) return &entry;
    if (entry.kind == MemberKind::kPropertyGet) get = &entry;
  }
  return get;
}

}  // namespace

BSTR UnwrittenBstr() noexcept {
  // Never a string: only its address is compared, it is never read or freed.
  static char16_t marker[1] = {u'\0'};
  return marker;
}

const VARIANT* Deref(const VARIANT& arg) noexcept {
  if (arg.vt == (VT_BYREF | VT_VARIANT)) return arg.pvarVal;
  return &arg;
}

bool IsMissing(const VARIANT& arg) noexcept {
  const VARIANT* v = Deref(arg);
  return v != nullptr && v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND;
}

HRESULT ReadBstr(const VARIANT& arg, BSTR* out) noexcept {
  const VARIANT* v = Deref(arg);
  if (v == nullptr) return DISP_E_TYPEMISMATCH;
  switch (v->vt) {
    case VT_EMPTY:
      *out = nullptr;
      return S_OK;
    case VT_BSTR:
      *out = v->bstrVal;
      return S_OK;
    case VT_BYREF | VT_BSTR:
      if (v->pbstrVal == nullptr) return DISP_E_TYPEMISMATCH;
      *out = *v->pbstrVal;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ReadInteger(const VARIANT& arg, std::int64_t* out) noexcept {
  const VARIANT* v = Deref(arg);
  if (v == nullptr) return DISP_E_TYPEMISMATCH;
  const bool byref = (v->vt & VT_BYREF) != 0;
  if (byref && v->byref == nullptr) return DISP_E_TYPEMISMATCH;
  switch (v->vt & ~VT_BYREF) {
    case VT_EMPTY:
      if (byref) return DISP_E_TYPEMISMATCH;
      *out = 0;
      return S_OK;
    case VT_I2:
      *out = byref ? *v->piVal : v->iVal;
      return S_OK;
    case VT_I4:
      *out = byref ? *v->plVal : v->lVal;
      return S_OK;
    case VT_INT:
      *out = byref ? *v->pintVal : v->intVal;
      return S_OK;
    case VT_UI1:
      *out = byref ? *v->pbVal : v->bVal;
      return S_OK;
    case VT_BOOL:
      *out = byref ? *v->pboolVal : v->boolVal;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT BindOut(const VARIANT* arg, std::span<const VARTYPE> typedForms,
                OutTarget* target) noexcept {
  *target = OutTarget{};
  if (arg == nullptr || arg->vt == VT_EMPTY || IsMissing(*arg)) return S_OK;  // discarded
  if (arg->vt == (VT_BYREF | VT_VARIANT)) {
    if (arg->pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
    target->variant = arg->pvarVal;
    return S_OK;
  }
  if ((arg->vt & VT_BYREF) != 0 && arg->byref != nullptr) {
    const VARTYPE base = arg->vt & ~VT_BYREF;
    for (VARTYPE form : typedForms) {
      if (form == base) {
        target->typed = arg->byref;
        target->typedVt = base == VT_INT ? VARTYPE{VT_I4} : base;  // int and int32_t are one type here
        return S_OK;
      }
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT GetIdsOfNamesFromTable(std::span<const MemberEntry> table, const IID& iid,
                               char16_t** names, std::uint32_t count, DISPID* ids) noexcept {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_POINTER;
  for (std::uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
  for (const MemberEntry& entry : table) {
    if (SameName(entry.name, names[0])) {
      ids[0] = entry.dispid;
      // Named arguments are not supported, so no parameter name resolves.
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT InvokeFromTable(std::span<const MemberEntry> table, IDispatch* self, DISPID member,
                        const IID& iid, std::uint16_t flags, DISPPARAMS* params,
                        VARIANT* result, std::uint32_t* argErr) noexcept {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const MemberEntry* entry = Choose(table, member, flags);
  if (entry == nullptr) return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const DISPPARAMS& args = params != nullptr ? *params : none;
  if (args.cArgs > 0 && args.rgvarg == nullptr) return E_INVALIDARG;

  if (entry->kind == MemberKind::kPropertyPut) {
    if (args.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (args.cNamedArgs != 1 || args.rgdispidNamedArgs == nullptr ||
        args.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else {
    if (args.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (args.cArgs < entry->minArgs || args.cArgs > entry->maxArgs) return DISP_E_BADPARAMCOUNT;
  }

  std::uint32_t ignoredArgErr = 0;
  if (result != nullptr) VariantInit(result);
  return entry->invoke(self, args, result, argErr != nullptr ? argErr : &ignoredArgErr);
}

}  // namespace velkor::detail
