// ITypeInfo over a member table: the description of an interface (its functions, parameters,
// names and help strings) comes from the same table that drives Invoke. Type descriptions live
// as long as the module, so their reference counts do nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <velkorftp/type_info.h>

#include "automation/dispatch_table.h"

namespace velkor::detail {

using CreateFunction = HRESULT (*)(const IID& iid, void** out);

struct TypeDescription {
  const GUID* guid;
  const char* name;
  const char* help;
  TYPEKIND kind;                        // TKIND_INTERFACE (dual), TKIND_DISPATCH, TKIND_COCLASS
  std::uint16_t flags;                  // TYPEFLAG_*
  std::span<const MemberEntry> members;  // interfaces
  CreateFunction create = nullptr;      // classes
};

// The names of an entry's parameters, in order, the retval last.
std::vector<std::string> ParameterNames(const MemberEntry& entry);

class StaticTypeInfo final : public ITypeInfo {
 public:
  StaticTypeInfo(TypeDescription description, ITypeLib* library, std::uint32_t index)
      : d_(description), library_(library), index_(index) {}
  // A class lists the interfaces it implements, each with IMPLTYPEFLAG_* flags.
  void AddImplemented(ITypeInfo* info, std::int32_t flags) { implemented_.push_back({info, flags}); }
  const TypeDescription& description() const { return d_; }

  HRESULT QueryInterface(const IID& iid, void** object) override;
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }

  HRESULT GetTypeAttr(TYPEATTR** attr) override;
  HRESULT GetTypeComp(ITypeComp** comp) override;
  HRESULT GetFuncDesc(std::uint32_t index, FUNCDESC** desc) override;
  HRESULT GetVarDesc(std::uint32_t index, VARDESC** desc) override;
  HRESULT GetNames(MEMBERID id, BSTR* names, std::uint32_t max, std::uint32_t* count) override;
  HRESULT GetRefTypeOfImplType(std::uint32_t index, HREFTYPE* ref) override;
  HRESULT GetImplTypeFlags(std::uint32_t index, std::int32_t* flags) override;
  HRESULT GetIDsOfNames(char16_t** names, std::uint32_t count, MEMBERID* ids) override;
  HRESULT Invoke(void* instance, MEMBERID id, std::uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, std::uint32_t* argErr) override;
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, std::uint32_t* helpContext,
                           BSTR* helpFile) override;
  HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name,
                      std::uint16_t* ordinal) override;
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
  HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind, void** address) override;
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
  HRESULT GetMops(MEMBERID id, BSTR* mops) override;
  HRESULT GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) override;
  void ReleaseTypeAttr(TYPEATTR* attr) override;
  void ReleaseFuncDesc(FUNCDESC* desc) override;
  void ReleaseVarDesc(VARDESC* desc) override;

 private:
  struct Implemented {
    ITypeInfo* info;
    std::int32_t flags;
  };
  TypeDescription d_;
  ITypeLib* library_;
  std::uint32_t index_;
  std::vector<Implemented> implemented_;
};

}  // namespace velkor::detail
