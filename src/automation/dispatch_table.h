// Member tables and the generic late-bound call.
//
// A component lists its members once:
//
//   inline constexpr MemberEntry kMembers[] = {
//     Method<&IVKFTP::Login>(1, u"Login", "method Login"),
//     PropGet<&IVKFTP::get_Mode>(44, u"Mode", "property Mode"),
//     PropPut<&IVKFTP::put_Mode>(44, u"Mode", "property Mode"),
//   };
//
// and the parameter list of each entry is deduced from the member function. A method's
// trailing int* is its [out,retval]; its other pointer parameters are [out]. A method's
// parameter names (for the type library and named arguments) follow as one space-separated
// text; a property's default to "pVal" / "newVal":
//
//     Method<&IVKFTP::Login>(1, u"Login", "method Login", "strHostIP strUserID strPassword
//     pRetVal")
#pragma once

#include <velkorftp/automation.h>
#include <velkorftp/holders.h>

#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "automation/variant_coercion.h"

namespace velkor::detail {

enum class MemberKind : std::uint8_t { kMethod, kPropertyGet, kPropertyPut };
// kInOut only in the event interfaces (TransferProgress's pbCancel).
enum class ParamDirection : std::uint8_t { kIn, kOut, kRetVal, kInOut };

// Enough to describe the member in a type library.
struct ParamInfo {
  VARTYPE vt;  // VT_BSTR, VT_I2, VT_I4, VT_VARIANT; VT_R8, VT_BOOL in events (pointee for pointers)
  ParamDirection direction;
};

// No member takes more parameters than this (the retval included).
inline constexpr std::uint32_t kMaxParameters = 16;

// A call's arguments by parameter position, positional and named ones alike: null where the
// caller passed none. `index` is each one's place in rgvarg, which argErr reports.
struct Arguments {
  const VARIANT* at[kMaxParameters] = {};
  std::uint32_t index[kMaxParameters] = {};
};

// The arguments arrive checked for count and placed; argErr is never null.
using InvokeThunk = HRESULT (*)(IDispatch* self, const Arguments& args, VARIANT* result,
                                std::uint32_t* argErr);

struct MemberEntry {
  DISPID dispid;
  const char16_t* name;
  MemberKind kind;
  const char* helpString;
  const ParamInfo* params;  // including the retval
  std::uint32_t paramCount;
  std::uint32_t minArgs;      // arguments the caller must pass (up to the last [in])
  std::uint32_t maxArgs;      // arguments the caller may pass (all but the retval)
  InvokeThunk invoke;
  const char* paramNames;  // space-separated, retval included; null for a property
};

// Generic IDispatch pieces over a table. After the member's name come its parameters' names,
// which resolve to their positions (0 for the first), as named arguments give them.
HRESULT GetIdsOfNamesFromTable(std::span<const MemberEntry> table, const IID& iid,
                               char16_t** names, std::uint32_t count, DISPID* ids) noexcept;
HRESULT InvokeFromTable(std::span<const MemberEntry> table, IDispatch* self, DISPID member,
                        const IID& iid, std::uint16_t flags, DISPPARAMS* params,
                        VARIANT* result, std::uint32_t* argErr) noexcept;

// ---- argument slots -------------------------------------------------------------------
// One slot per C++ parameter: Bind reads the caller's VARIANT (null when an [out] was
// omitted), Pass hands the value to the member, Commit writes [out] values back after a
// successful call. Anything a slot owns is freed when it goes out of scope.

// [in] values are converted as automation converts them (variant_coercion.h): a script's "1" or
// 2.0 for an integer, a number for a string. [out] slots take the exact types below.

// VT_BYREF|VT_VARIANT stands for the variant it points at.
const VARIANT* Deref(const VARIANT& arg) noexcept;
bool IsMissing(const VARIANT& arg) noexcept;  // VT_ERROR with DISP_E_PARAMNOTFOUND
HRESULT ReadInteger(const VARIANT& arg, std::int64_t* out) noexcept;

template <class T>
struct Slot;

template <>
struct Slot<BSTR> {
  static constexpr ParamInfo kInfo{VT_BSTR, ParamDirection::kIn};
  BSTR value = nullptr;  // borrowed from the caller, or `made`
  Bstr made;             // the text of a number the caller passed
  HRESULT Bind(const VARIANT* arg) noexcept { return ChangeToString(*arg, &value, &made); }
  BSTR Pass() noexcept { return value; }
  void Commit() noexcept {}
};

template <class T>
  requires std::is_integral_v<T>
struct Slot<T> {
  static constexpr ParamInfo kInfo{sizeof(T) == 2 ? VT_I2 : VT_I4, ParamDirection::kIn};
  T value = 0;
  HRESULT Bind(const VARIANT* arg) noexcept {
    std::int64_t wide = 0;
    const HRESULT hr =
        ChangeToInteger(*arg, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &wide);
    if (FAILED(hr)) return hr;
    value = static_cast<T>(wide);
    return S_OK;
  }
  T Pass() noexcept { return value; }
  void Commit() noexcept {}
};

// Where an [out] value goes: a variant the caller passed by reference, or a typed
// by-reference slot, or nowhere when the caller left the argument out.
struct OutTarget {
  VARIANT* variant = nullptr;  // VT_BYREF|VT_VARIANT
  void* typed = nullptr;       // VT_BYREF|<typed>
  VARTYPE typedVt = VT_EMPTY;
};
// Accepts VT_BYREF|VT_VARIANT, VT_BYREF|<one of typedForms>, and an omitted argument
// (no argument, VT_EMPTY, or VT_ERROR/DISP_E_PARAMNOTFOUND).
HRESULT BindOut(const VARIANT* arg, std::span<const VARTYPE> typedForms,
                OutTarget* target) noexcept;

// An output the method leaves alone keeps what the caller had in it: the slot hands the method
// a marker and writes back only what replaced it.
BSTR UnwrittenBstr() noexcept;

template <>
struct Slot<BSTR*> {
  static constexpr ParamInfo kInfo{VT_BSTR, ParamDirection::kOut};
  static constexpr VARTYPE kForms[] = {VT_BSTR};
  BSTR value = UnwrittenBstr();  // the method's, once it wrote it
  OutTarget target;
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (Written()) SysFreeString(value);
  }
  bool Written() const noexcept { return value != UnwrittenBstr(); }
  HRESULT Bind(const VARIANT* arg) noexcept { return BindOut(arg, kForms, &target); }
  BSTR* Pass() noexcept { return &value; }
  BSTR Take() noexcept { return Written() ? std::exchange(value, UnwrittenBstr()) : nullptr; }
  void Commit() noexcept {
    if (!Written()) return;
    if (target.variant != nullptr) {
      VariantClear(target.variant);
      target.variant->vt = VT_BSTR;
      target.variant->bstrVal = Take();
    } else if (target.typed != nullptr) {
      // By-reference strings are in/out: the old one is the callee's to free.
      auto* slot = static_cast<BSTR*>(target.typed);
      SysFreeString(*slot);
      *slot = Take();
    }
  }
  void ToResult(VARIANT* result) noexcept {
    result->vt = VT_BSTR;
    result->bstrVal = Take();
  }
};

// Numbers have no marker value: the caller's number goes in, and a variant that held a number
// is written back only when the method changed it.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, char16_t>)
struct Slot<T*> {
  static constexpr VARTYPE kVt = sizeof(T) == 2 ? VT_I2 : VT_I4;
  static constexpr ParamInfo kInfo{kVt, ParamDirection::kOut};
  static constexpr VARTYPE kForms[] = {VT_I2, VT_I4, VT_INT};
  static constexpr VARTYPE kWideForms[] = {VT_I4, VT_INT};
  T value = 0;
  std::optional<T> given;  // the number the caller's variant held
  OutTarget target;
  HRESULT Bind(const VARIANT* arg) noexcept {
    // A 32-bit value does not fit a 16-bit slot; a 16-bit one fits every form.
    HRESULT hr = S_OK;
    if constexpr (sizeof(T) == 2) {
      hr = BindOut(arg, kForms, &target);
    } else {
      hr = BindOut(arg, kWideForms, &target);
    }
    if (FAILED(hr)) return hr;
    if (target.typed != nullptr) {
      value = target.typedVt == VT_I2 ? static_cast<T>(*static_cast<std::int16_t*>(target.typed))
                                      : static_cast<T>(*static_cast<std::int32_t*>(target.typed));
    } else if (target.variant != nullptr) {
      std::int64_t held = 0;
      const VARTYPE vt = target.variant->vt;
      if ((vt == VT_I2 || vt == VT_I4 || vt == VT_INT) && SUCCEEDED(ReadInteger(*target.variant, &held)) &&
          held >= std::numeric_limits<T>::min() && held <= std::numeric_limits<T>::max()) {
        value = static_cast<T>(held);
        given = value;
      }
    }
    return S_OK;
  }
  T* Pass() noexcept { return &value; }
  void Commit() noexcept {
    if (target.variant != nullptr) {
      if (given && *given == value) return;
      VariantClear(target.variant);
      ToResult(target.variant);
    } else if (target.typed != nullptr) {
      if (target.typedVt == VT_I2) {
        *static_cast<std::int16_t*>(target.typed) = static_cast<std::int16_t>(value);
      } else {
        *static_cast<std::int32_t*>(target.typed) = static_cast<std::int32_t>(value);
      }
    }
  }
  void ToResult(VARIANT* result) noexcept {
    result->vt = kVt;
    if constexpr (sizeof(T) == 2) {
      result->iVal = static_cast<std::int16_t>(value);
    } else {
      result->lVal = static_cast<std::int32_t>(value);
    }
  }
};

template <>
struct Slot<VARIANT*> {
  static constexpr ParamInfo kInfo{VT_VARIANT, ParamDirection::kOut};
  // A type tag no method writes; it stays there when the method leaves the output alone.
  static constexpr VARTYPE kUnwritten = 0xFFFF;
  Variant value;
  OutTarget target;
  HRESULT Bind(const VARIANT* arg) noexcept { return BindOut(arg, {}, &target); }
  VARIANT* Pass() noexcept {
    value->vt = kUnwritten;
    return value.get();
  }
  bool Forget() noexcept {  // true when the method did not write
    if (value->vt != kUnwritten) return false;
    VariantInit(value.get());
    return true;
  }
  void Commit() noexcept {
    if (Forget()) return;
    if (target.variant != nullptr) {
      VariantClear(target.variant);
      *target.variant = value.Release();
    }
  }
  void ToResult(VARIANT* result) noexcept {
    Forget();
    *result = value.Release();
  }
};

// ---- the thunk ------------------------------------------------------------------------

template <class F>
struct MemberFunction;
template <class C, class... A>
struct MemberFunction<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
  static constexpr std::size_t kArity = sizeof...(A);
};

template <auto M, MemberKind Kind>
struct Invoker {
  using Fn = MemberFunction<decltype(M)>;
  using Args = typename Fn::Args;
  static constexpr std::size_t kArity = Fn::kArity;

  template <std::size_t I>
  using Arg = std::tuple_element_t<I, Args>;

  static constexpr bool HasRetVal() {
    if constexpr (Kind == MemberKind::kPropertyGet) {
      return true;
    } else if constexpr (Kind == MemberKind::kMethod && kArity > 0) {
      return std::is_same_v<Arg<kArity - 1>, int*>;
    } else {
      return false;
    }
  }
  static constexpr std::size_t kVisible = kArity - (HasRetVal() ? 1 : 0);

  static constexpr bool OneParam(ParamDirection direction) {
    if constexpr (kArity == 1) {
      return Slot<Arg<0>>::kInfo.direction == direction;
    } else {
      return false;
    }
  }
  static_assert(Kind != MemberKind::kPropertyGet || OneParam(ParamDirection::kOut),
                "a property get takes exactly one pointer to its value");
  static_assert(Kind != MemberKind::kPropertyPut || OneParam(ParamDirection::kIn),
                "a property put takes exactly one value");

  static constexpr std::array<ParamInfo, kArity> MakeParams() {
    return MakeParamsImpl(std::make_index_sequence<kArity>());
  }
  template <std::size_t... I>
  static constexpr std::array<ParamInfo, kArity> MakeParamsImpl(std::index_sequence<I...>) {
    std::array<ParamInfo, kArity> out{Slot<Arg<I>>::kInfo...};
    if constexpr (HasRetVal()) out[kArity - 1].direction = ParamDirection::kRetVal;
    return out;
  }
  static constexpr std::array<ParamInfo, kArity> kParams = MakeParams();

  static constexpr std::uint32_t MinArgs() {
    std::uint32_t min = 0;
    for (std::size_t i = 0; i < kVisible; ++i) {
      if (kParams[i].direction == ParamDirection::kIn) min = static_cast<std::uint32_t>(i + 1);
    }
    return min;
  }

  static_assert(kArity <= kMaxParameters, "raise kMaxParameters");

  static HRESULT Call(IDispatch* self, const Arguments& params, VARIANT* result,
                      std::uint32_t* argErr) noexcept {
    return CallImpl(self, params, result, argErr, std::make_index_sequence<kArity>());
  }

  template <std::size_t... I>
  static HRESULT CallImpl(IDispatch* self, const Arguments& params, VARIANT* result,
                          std::uint32_t* argErr, std::index_sequence<I...>) noexcept {
    try {
      std::tuple<Slot<Arg<I>>...> slots;
      HRESULT hr = S_OK;
      // Bind left to right; the first failure names its argument.
      const bool bound = ((BindOne<I>(std::get<I>(slots), params, argErr, &hr)) && ...);
      if (!bound) return hr;
      auto* object = static_cast<typename Fn::Class*>(self);
      hr = (object->*M)(std::get<I>(slots).Pass()...);
      if (FAILED(hr)) return hr;
      (CommitOne<I>(std::get<I>(slots), result), ...);
      return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  template <std::size_t I, class S>
  static bool BindOne(S& slot, const Arguments& params, std::uint32_t* argErr, HRESULT* hr) {
    if constexpr (I >= kVisible) {
      return true;  // the retval is not among the arguments
    } else {
      const VARIANT* arg = params.at[I];
      if (arg == nullptr || (kParams[I].direction == ParamDirection::kIn && IsMissing(*arg))) {
        if (kParams[I].direction == ParamDirection::kIn) {
          *hr = DISP_E_PARAMNOTOPTIONAL;
          if (arg != nullptr) *argErr = params.index[I];
          return false;
        }
      }
      *hr = slot.Bind(arg);
      if (FAILED(*hr)) {
        if (arg != nullptr) *argErr = params.index[I];
        return false;
      }
      return true;
    }
  }

  template <std::size_t I, class S>
  static void CommitOne(S& slot, VARIANT* result) noexcept {
    if constexpr (I >= kVisible) {
      if (result != nullptr) slot.ToResult(result);
    } else {
      slot.Commit();
    }
  }
};

constexpr std::uint32_t CountNames(const char* text) {
  std::uint32_t count = 0;
  for (bool inName = false; text != nullptr && *text != '\0'; ++text) {
    const bool space = *text == ' ';
    if (!space && !inName) ++count;
    inName = !space;
  }
  return count;
}

template <auto M, MemberKind Kind>
constexpr MemberEntry MakeEntry(DISPID id, const char16_t* name, const char* help,
                                const char* paramNames) {
  using I = Invoker<M, Kind>;
  // Hosts call methods with named arguments and bindings show the names, so a method without
  // its names is a table error (in a constant table, a compile error).
  if (Kind == MemberKind::kMethod && CountNames(paramNames) != I::kArity) {
    throw "a method's entry names each of its parameters, the retval last";
  }
  return MemberEntry{id,
                     name,
                     Kind,
                     help,
                     I::kParams.data(),
                     static_cast<std::uint32_t>(I::kArity),
                     I::MinArgs(),
                     static_cast<std::uint32_t>(I::kVisible),
                     &I::Call,
                     paramNames};
}

template <auto M>
constexpr MemberEntry Method(DISPID id, const char16_t* name, const char* help,
                         const char* paramNames = nullptr) {
  return MakeEntry<M, MemberKind::kMethod>(id, name, help, paramNames);
}
template <auto M>
constexpr MemberEntry PropGet(DISPID id, const char16_t* name, const char* help,
                         const char* paramNames = nullptr) {
  return MakeEntry<M, MemberKind::kPropertyGet>(id, name, help, paramNames);
}
template <auto M>
constexpr MemberEntry PropPut(DISPID id, const char16_t* name, const char* help,
                         const char* paramNames = nullptr) {
  return MakeEntry<M, MemberKind::kPropertyPut>(id, name, help, paramNames);
}

}  // namespace velkor::detail
