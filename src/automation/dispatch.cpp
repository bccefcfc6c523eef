// The table-driven halves of IDispatch: name lookup and the late-bound call.
#include <velkorftp/guids.h>

#include <string_view>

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

// `name` against one ASCII parameter name of a table.
bool SameName(std::string_view ascii, const char16_t* name) {
  for (char c : ascii) {
    if (*name == u'\0' || FoldAscii(static_cast<unsigned char>(c)) != FoldAscii(*name))
      return false;
    ++name;
  }
  return *name == u'\0';
}

// The position of the argument named `name` among the ones a caller passes (the retval is none).
DISPID ParameterPosition(const MemberEntry& entry, const char16_t* name) {
  if (name == nullptr || entry.paramNames == nullptr) return DISPID_UNKNOWN;
  std::string_view rest = entry.paramNames;
  for (DISPID position = 0; static_cast<std::uint32_t>(position) < entry.maxArgs; ++position) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::string_view word = rest.substr(0, rest.find(' '));
    if (word.empty()) break;
    if (SameName(word, name)) return position;
    rest.remove_prefix(word.size());
  }
  return DISPID_UNKNOWN;
}

// Places positional arguments (the last of rgvarg first) and named ones (the first cNamedArgs
// of rgvarg, their positions in rgdispidNamedArgs) by parameter position.
HRESULT PlaceArguments(const MemberEntry& entry, const DISPPARAMS& params, Arguments* args,
                       std::uint32_t* argErr) {
  if (params.cNamedArgs > params.cArgs ||
      (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  const std::uint32_t positional = params.cArgs - params.cNamedArgs;
  if (positional > entry.maxArgs) return DISP_E_BADPARAMCOUNT;
  // Without names a short call is a wrong count; with names, a missing one is named below.
  if (params.cNamedArgs == 0 && positional < entry.minArgs) return DISP_E_BADPARAMCOUNT;
  for (std::uint32_t p = 0; p < positional; ++p) {
    args->index[p] = params.cArgs - 1 - p;
    args->at[p] = &params.rgvarg[args->index[p]];
  }
  for (std::uint32_t i = 0; i < params.cNamedArgs; ++i) {
    const DISPID position = params.rgdispidNamedArgs[i];
    if (position < 0 || static_cast<std::uint32_t>(position) >= entry.maxArgs ||
        args->at[position] != nullptr) {
      *argErr = i;  // no such parameter, or one given twice
      return DISP_E_PARAMNOTFOUND;
    }
    args->index[position] = i;
    args->at[position] = &params.rgvarg[i];
  }
  return S_OK;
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
  const MemberEntry* found = nullptr;
  for (const MemberEntry& entry : table) {
    if (!SameName(entry.name, names[0])) continue;
    // A method's parameters have names; a property's get and put share its one name.
    if (found == nullptr || entry.kind == MemberKind::kMethod) found = &entry;
  }
  if (found == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = found->dispid;
  HRESULT hr = S_OK;
  for (std::uint32_t i = 1; i < count; ++i) {
    ids[i] = ParameterPosition(*found, names[i]);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT InvokeFromTable(std::span<const MemberEntry> table, IDispatch* self, DISPID member,
                        const IID& iid, std::uint16_t flags, DISPPARAMS* params,
                        VARIANT* result, std::uint32_t* argErr) noexcept {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const MemberEntry* entry = Choose(table, member, flags);
  if (entry == nullptr) return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const DISPPARAMS& given = params != nullptr ? *params : none;
  if (given.cArgs > 0 && given.rgvarg == nullptr) return E_INVALIDARG;
  if (given.cArgs > kMaxParameters) return DISP_E_BADPARAMCOUNT;
  std::uint32_t ignoredArgErr = 0;
  if (argErr == nullptr) argErr = &ignoredArgErr;

  Arguments args;
  if (entry->kind == MemberKind::kPropertyPut) {
    if (given.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (given.cNamedArgs != 1 || given.rgdispidNamedArgs == nullptr ||
        given.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
    args.at[0] = &given.rgvarg[0];
  } else {
    const HRESULT hr = PlaceArguments(*entry, given, &args, argErr);
    if (FAILED(hr)) return hr;
  }

  if (result != nullptr) VariantInit(result);
  return entry->invoke(self, args, result, argErr);
}

}  // namespace velkor::detail
