// Late-bound calls: DISPPARAMS built from the input (argument count, types, values, by-reference
// forms) against every member of DIRIR but Login, on an instance that is not logged in, so no
// call leaves the process. Whatever the arguments, Invoke must answer without a fault or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <velkorftp/velkorftp.h>

using namespace velkor;

namespace {

// Reads the input from the front; zeros once it runs out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return used_ >= size_; }
  std::uint8_t Take() { return used_ < size_ ? data_[used_++] : 0; }
  std::int32_t Take32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Take();
    return static_cast<std::int32_t>(v);
  }
  std::u16string TakeText() {
    std::u16string text;
    std::size_t length = Take() % 48;
    for (std::size_t i = 0; i < length && !empty(); ++i) {
      text += static_cast<char16_t>(Take() | (Take() << 8));
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// Storage that by-reference arguments point into; owns every string it hands out.
struct Argument {
  VARIANT value;
  VARIANT inner;  // what a VT_BYREF|VT_VARIANT points at
  BSTR text = nullptr;
  std::int16_t i2 = 0;
  std::int32_t i4 = 0;
  Argument() {
    VariantInit(&value);
    VariantInit(&inner);
  }
  ~Argument() {
    VariantClear(&inner);
    SysFreeString(text);
    // A by-value string is ours; by-reference ones point at members above.
    if (value.vt == VT_BSTR) SysFreeString(value.bstrVal);
  }
};

void Fill(Bytes& in, Argument& arg) {
  switch (in.Take() % 12) {
    case 0: arg.value.vt = VT_EMPTY; break;
    case 1: arg.value.vt = VT_I2; arg.value.iVal = static_cast<std::int16_t>(in.Take32()); break;
    case 2: arg.value.vt = VT_I4; arg.value.lVal = in.Take32(); break;
    case 3: arg.value.vt = VT_INT; arg.value.intVal = in.Take32(); break;
    case 4: {
      std::u16string text = in.TakeText();
      arg.value.vt = VT_BSTR;
      arg.value.bstrVal = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
      break;
    }
    case 5: {
      std::u16string text = in.TakeText();
      arg.text = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
      arg.value.vt = VT_BYREF | VT_BSTR;
      arg.value.pbstrVal = &arg.text;
      break;
    }
    case 6: arg.value.vt = VT_BYREF | VT_I2; arg.value.piVal = &arg.i2; break;
    case 7: arg.value.vt = VT_BYREF | VT_I4; arg.value.plVal = &arg.i4; break;
    case 8: arg.value.vt = VT_BYREF | VT_VARIANT; arg.value.pvarVal = &arg.inner; break;
    case 9: arg.value.vt = VT_ERROR; arg.value.scode = DISP_E_PARAMNOTFOUND; break;
    case 10: arg.value.vt = VT_BOOL; arg.value.boolVal = static_cast<VARIANT_BOOL>(in.Take32()); break;
    default:
      // Any tag at all, with no pointer behind a by-reference one.
      arg.value.vt = static_cast<VARTYPE>(in.Take() | (in.Take() << 8));
      if ((arg.value.vt & VT_BYREF) != 0) arg.value.byref = nullptr;
      else arg.value.llVal = 0;
      break;
  }
}

}  // namespace

// Every instance loads the trust store when it is made; an empty one keeps each run short
// (no run here verifies a certificate).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  // One instance for the whole run: what is under test is the unpacking, not the creation.
  static ComPtr<IDispatch> object = [] {
    ComPtr<IDispatch> made;
    if (FAILED(CreateInstance(CLSID_DIRIR, IID_IDispatch, made.put_void()))) std::abort();
    return made;
  }();
  for (int call = 0; call < 8 && !in.empty(); ++call) {
    DISPID member = static_cast<DISPID>(in.Take() % 60);
    if (member == 1) continue;  // Login would connect
    std::uint16_t flags = in.Take() % 16;
    std::uint32_t count = in.Take() % 7;
    std::vector<Argument> args(count);
    std::vector<VARIANT> packed(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      Fill(in, args[i]);
      packed[i] = args[i].value;
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{packed.empty() ? nullptr : packed.data(), nullptr, count, 0};
    if ((in.Take() & 1) != 0) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    std::uint32_t argErr = 0;
    object->Invoke(member, IID_NULL, 0, flags, &params, (in.Take() & 1) ? &result : nullptr,
                   nullptr, &argErr);
    VariantClear(&result);
    if (count > 0 && argErr >= count) std::abort();  // it names one of the arguments
  }
  return 0;
}
