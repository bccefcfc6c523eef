// Type information in the classic automation shape: a library of type descriptions, one per
// interface and class, read through ITypeLib and ITypeInfo, and the class-info query of a
// component (IProvideClassInfo). Layouts follow the classic ABI so that a ctypes binding can
// mirror them field for field.
#pragma once

#include <cstdint>

#include <velkorftp/automation.h>
#include <velkorftp/guids.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

using MEMBERID = DISPID;
using HREFTYPE = std::uint32_t;
inline constexpr MEMBERID MEMBERID_NIL = -1;

enum TYPEKIND : std::int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum : std::uint16_t {
  TYPEFLAG_FCANCREATE = 0x2,
  TYPEFLAG_FHIDDEN = 0x10,
  TYPEFLAG_FCONTROL = 0x20,
  TYPEFLAG_FDUAL = 0x40,
  TYPEFLAG_FOLEAUTOMATION = 0x100,
  TYPEFLAG_FDISPATCHABLE = 0x1000,
};

enum : std::int32_t { IMPLTYPEFLAG_FDEFAULT = 0x1, IMPLTYPEFLAG_FSOURCE = 0x2 };

enum FUNCKIND : std::int32_t { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum INVOKEKIND : std::int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum CALLCONV : std::int32_t { CC_CDECL = 1, CC_STDCALL = 4 };

enum : std::uint16_t {
  PARAMFLAG_NONE = 0,
  PARAMFLAG_FIN = 0x1,
  PARAMFLAG_FOUT = 0x2,
  PARAMFLAG_FRETVAL = 0x8,
};

struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;  // VT_PTR: what it points at
    void* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};

struct IDLDESC {
  std::uintptr_t dwReserved;
  std::uint16_t wIDLFlags;
};

struct PARAMDESC {
  void* pparamdescex;
  std::uint16_t wParamFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  std::uint32_t dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  char16_t* lpstrSchema;
  std::uint32_t cbSizeInstance;
  TYPEKIND typekind;
  std::uint16_t cFuncs;
  std::uint16_t cVars;
  std::uint16_t cImplTypes;
  std::uint16_t cbSizeVft;
  std::uint16_t cbAlignment;
  std::uint16_t wTypeFlags;
  std::uint16_t wMajorVerNum;
  std::uint16_t wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

// Parameters are described as they stand in the interface: a member's [out,retval] is its
// last parameter (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, its type VT_PTR to the value's type),
// and every function returns VT_HRESULT.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  std::int16_t cParams;
  std::int16_t cParamsOpt;
  std::int16_t oVft;
  std::int16_t cScodes;
  ELEMDESC elemdescFunc;
  std::uint16_t wFuncFlags;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  std::int32_t syskind;
  std::uint16_t wMajorVerNum;
  std::uint16_t wMinorVerNum;
  std::uint16_t wLibFlags;
};

struct ITypeLib;
struct ITypeComp;  // not offered: GetTypeComp answers E_NOTIMPL
struct VARDESC;    // these interfaces have no variables

// The classic slot order. Members this library does not offer answer E_NOTIMPL.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetFuncDesc(std::uint32_t index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(std::uint32_t index, VARDESC** desc) = 0;
  // The member's name, then its parameters' names.
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, std::uint32_t max, std::uint32_t* count) = 0;
  virtual HRESULT GetRefTypeOfImplType(std::uint32_t index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(std::uint32_t index, std::int32_t* flags) = 0;
  virtual HRESULT GetIDsOfNames(char16_t** names, std::uint32_t count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID id, std::uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, std::uint32_t* argErr) = 0;
  // MEMBERID_NIL documents the type itself.
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, std::uint32_t* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name,
                              std::uint16_t* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  virtual HRESULT GetMops(MEMBERID id, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;
};

struct ITypeLib : IUnknown {
  virtual std::uint32_t GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(std::uint32_t index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  // index -1 documents the library itself.
  virtual HRESULT GetDocumentation(std::int32_t index, BSTR* name, BSTR* doc,
                                   std::uint32_t* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT IsName(char16_t* name, std::uint32_t hash, std::int32_t* found) = 0;
  virtual HRESULT FindName(char16_t* name, std::uint32_t hash, ITypeInfo** infos, MEMBERID* ids,
                           std::uint16_t* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

// The class-info query: the type description of the component's class.
struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};

// The module's type library ("VELKORFTPLib" 1.0); the reference is the caller's.
HRESULT LoadVelkorTypeLibrary(ITypeLib** out);
// The type library as IDL-like text, UTF-8.
HRESULT WriteTypeLibraryText(BSTR* out);

}  // namespace velkor

#pragma GCC visibility pop
