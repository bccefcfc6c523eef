// The registry: a tree of keys, each with named text values ("" is the default value), kept in
// one text file. Key paths are matched without regard to ASCII case, as hosts expect.
//
//   [HKEY_CLASSES_ROOT\VelkorFTP.DIRIR\CLSID]
//   @="{4DD2BB71-49C1-4992-903A-4ADC991CFE9D}"
//
// Where the file is, and which files are refused, is in registry_location.h. Changes are made
// under a lock (a ".lock" file beside it) and land by writing a temp file and renaming it over
// the old one, so readers and a crash only ever see a whole file. A file that does not read as a
// registry is left as it is.
#pragma once

#include <velkorftp/automation.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/registry_location.h"

namespace velkor::detail {

inline constexpr char kClassesRoot[] = "HKEY_CLASSES_ROOT";

struct FoldedLess {
  bool operator()(std::string_view a, std::string_view b) const noexcept;
  using is_transparent = void;
};

class RegistryTree {
 public:
  bool HasKey(std::string_view path) const;
  // Creates the key and every missing ancestor.
  void CreateKey(std::string_view path);
  void SetValue(std::string_view path, std::string_view name, std::string_view value);
  std::optional<std::string> GetValue(std::string_view path, std::string_view name = {}) const;
  // Removes the key with all its subkeys; nothing happens when it is missing.
  void DeleteTree(std::string_view path);
  // Names of the direct subkeys.
  std::vector<std::string> SubKeys(std::string_view path) const;
  std::size_t KeyCount() const { return keys_.size(); }
  const auto& Keys() const { return keys_; }

  std::string ToText() const;
  // Nothing when the text is not a registry (a damaged file).
  static std::optional<RegistryTree> FromText(std::string_view text);

  friend bool operator==(const RegistryTree&, const RegistryTree&) = default;

 private:
  std::map<std::string, std::map<std::string, std::string, FoldedLess>, FoldedLess> keys_;
};

// A missing or empty file reads as an empty tree. Damaged: E_REGISTRY_DAMAGED; unreadable:
// REGDB_E_READREGDB; refused: the codes of registry_location.h.
HRESULT ReadRegistry(RegistryTree* out);
// Reads the registry under the lock, lets `change` edit it, and writes the result when `change`
// succeeds. The file is never written when it could not be read; a file the caller may not write
// gives E_REGISTRY_READ_ONLY.
HRESULT UpdateRegistry(const std::function<HRESULT(RegistryTree&)>& change);

}  // namespace velkor::detail
