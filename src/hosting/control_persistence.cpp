/*
 * Saves and restores the control's extent in the three forms a host may choose: a stream, a
 * property bag or a storage. The storage form only opens or creates one named stream and hands it
 * to the stream form, so both share one layout. Each Load reads into locals and changes the shared
 * state only once everything has been read and accepted, so a failed load leaves the old extent
 * and dirty flag. Each Save clears the flag only after all writes succeed and only if asked.
 */
#include "hosting/control_persistence.h"

#include <velkorftp/com_ptr.h>
#include <velkorftp/holders.h>

#include <cstring>
#include <limits>
#include <utility>

#include "automation/variant_coercion.h"

namespace velkor::detail {
namespace {

constexpr std::uint32_t kStreamVersion = 0x00010000;
// Three 4-byte fields: version at offset 0, cx at 4, cy at 8. On a little-endian machine the
// default cx of 5292 (0x14AC) is stored as AC 14 00 00.
constexpr std::uint32_t kStreamSize = 12;
constexpr char16_t kStorageStream[] = u"Contents";

// A bag may hold the value in any form a host wrote it in ("1234" from a page's PARAM tag).
HRESULT ReadExtentValue(IPropertyBag* bag, const char16_t* name, IErrorLog* log,
                        std::int32_t* out) {
  Variant value;
  HRESULT hr = bag->Read(name, value.get(), log);
  if (FAILED(hr)) return hr;
  std::int64_t number = 0;
  // The limits are those of the 32-bit result, so the cast below loses nothing: the text "1234"
  // becomes 1234, and 3000000000 does not fit.
  hr = ChangeToInteger(*value.get(), std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max(), &number);
  if (FAILED(hr)) return hr;
  *out = static_cast<std::int32_t>(number);
  return S_OK;
}

}  // namespace

HRESULT ExtentPersistence::GetClassID(CLSID* out) {
  if (out == nullptr) return E_POINTER;
  *out = *state_.entry.clsid;
  return S_OK;
}

// Both answers are success codes, so a caller must compare with S_OK rather than use SUCCEEDED.
HRESULT ExtentPersistence::IsDirty() { return state_.dirty ? S_OK : S_FALSE; }

HRESULT ExtentPersistence::InitNew() {
  state_.extent = kDefaultExtent;
  state_.dirty = false;
  return S_OK;
}

HRESULT ExtentPersistence::Load(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  std::uint8_t data[kStreamSize];
  std::uint32_t read = 0;
  const HRESULT hr = stream->Read(data, sizeof data, &read);
  if (FAILED(hr)) return hr;
  // A stream may succeed yet deliver fewer bytes at its end; decoding then would use uninitialised
  // parts of data.
  if (read != sizeof data) return STG_E_READFAULT;
  std::uint32_t version;
  SIZEL extent;
  std::memcpy(&version, data, 4);
  std::memcpy(&extent.cx, data + 4, 4);
  std::memcpy(&extent.cy, data + 8, 4);
  // Exact match only: a stream with any other version is refused, so changing kStreamVersion makes
  // streams saved earlier unreadable.
  if (version != kStreamVersion) return E_UNEXPECTED;
  state_.extent = extent;
  state_.dirty = false;
  return S_OK;
}

HRESULT ExtentPersistence::Save(IStream* stream, int clearDirty) {
  if (stream == nullptr) return E_POINTER;
  std::uint8_t data[kStreamSize];
  std::memcpy(data, &kStreamVersion, 4);
  std::memcpy(data + 4, &state_.extent.cx, 4);
  std::memcpy(data + 8, &state_.extent.cy, 4);
  std::uint32_t written = 0;
  const HRESULT hr = stream->Write(data, sizeof data, &written);
  if (FAILED(hr)) return hr;
  if (written != sizeof data) return STG_E_WRITEFAULT;
  if (clearDirty) state_.dirty = false;
  return S_OK;
}

HRESULT ExtentPersistence::GetSizeMax(std::uint64_t* size) {
  if (size == nullptr) return E_POINTER;
  *size = kStreamSize;
  return S_OK;
}

HRESULT ExtentPersistence::Load(IPropertyBag* bag, IErrorLog* log) {
  if (bag == nullptr) return E_POINTER;
  SIZEL extent{};
  HRESULT hr = ReadExtentValue(bag, u"_cx", log, &extent.cx);
  if (SUCCEEDED(hr)) hr = ReadExtentValue(bag, u"_cy", log, &extent.cy);
  if (FAILED(hr)) return hr;  // a half-read extent is not taken
  state_.extent = extent;
  state_.dirty = false;
  return S_OK;
}

HRESULT ExtentPersistence::Save(IPropertyBag* bag, int clearDirty, int) {
  if (bag == nullptr) return E_POINTER;
  for (const auto& [name, value] :
       {std::pair{u"_cx", state_.extent.cx}, std::pair{u"_cy", state_.extent.cy}}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    const HRESULT hr = bag->Write(name, &v);
    // A failure on the second write leaves _cx already in the bag, but the control stays dirty, so
    // the host can save again.
    if (FAILED(hr)) return hr;
  }
  if (clearDirty) state_.dirty = false;
  return S_OK;
}

HRESULT ExtentPersistence::InitNew(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  return InitNew();
}

HRESULT ExtentPersistence::Load(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  const HRESULT hr = storage->OpenStream(kStorageStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                         0, stream.put());
  if (FAILED(hr)) return hr;
  return Load(stream.get());
}

HRESULT ExtentPersistence::Save(IStorage* storage, int sameAsLoad) {
  if (storage == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  // STGM_CREATE replaces a stream of this name left by an earlier save instead of failing on it.
  const HRESULT hr = storage->CreateStream(
      kStorageStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  // sameAsLoad serves as clearDirty: a copy saved to another storage (0) leaves the control dirty
  // towards its own.
  return Save(stream.get(), sameAsLoad);
}

HRESULT ExtentPersistence::SaveCompleted(IStorage*) { return S_OK; }
HRESULT ExtentPersistence::HandsOffStorage() { return S_OK; }  // no storage is held

}  // namespace velkor::detail
