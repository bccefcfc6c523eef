// DIRIR's properties: each reads or writes one engine field, unchecked.
#include "automation/bstr_text.h"
#include "client/dirir.h"

namespace velkor::detail {

namespace {

// A null pointer is refused before the text is converted, so no string is made for it. The BSTR
// handed out is the caller's to free, as COM has it for out parameters.
HRESULT GetText(const std::string& field, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = ToBstr(field);
  return S_OK;
}

HRESULT PutText(std::string& field, BSTR value) {
  field = FromBstr(value);
  return S_OK;
}

// 16-bit properties keep a 32-bit field: the value goes in sign-extended, the low 16 bits come out.
HRESULT GetShort(int32_t field, short* out) {
  // A put of -1 leaves 0xFFFFFFFF in the field; the mask gives 65535 and the cast turns that back
  // into -1. A field holding 70000 would come out as 4464.
  if (out == nullptr) return E_POINTER;
  *out = static_cast<short>(field & 0xFFFF);
  return S_OK;
}

// Field and result are both 32 bits wide, so unlike in GetShort nothing is cut off and a value
// comes back exactly as it was put.
HRESULT GetLong(int32_t field, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = field;
  return S_OK;
}

}  // namespace

HRESULT DIRIR::get_FirewallHostIP(BSTR* pVal) { return GetText(engine_.settings.FirewallHostIP, pVal); }
HRESULT DIRIR::put_FirewallHostIP(BSTR newVal) { return PutText(engine_.settings.FirewallHostIP, newVal); }
HRESULT DIRIR::get_FirewallUserID(BSTR* pVal) { return GetText(engine_.settings.FirewallUserID, pVal); }
HRESULT DIRIR::put_FirewallUserID(BSTR newVal) { return PutText(engine_.settings.FirewallUserID, newVal); }
HRESULT DIRIR::get_FirewallPassword(BSTR* pVal) { return GetText(engine_.settings.FirewallPassword, pVal); }
HRESULT DIRIR::put_FirewallPassword(BSTR newVal) { return PutText(engine_.settings.FirewallPassword, newVal); }
HRESULT DIRIR::get_AccountNameID(BSTR* pVal) { return GetText(engine_.settings.AccountNameID, pVal); }
HRESULT DIRIR::put_AccountNameID(BSTR newVal) { return PutText(engine_.settings.AccountNameID, newVal); }

HRESULT DIRIR::get_FirewallPort(short* pVal) { return GetShort(engine_.settings.FirewallPort, pVal); }
// A port above 32767 arrives as a negative short: 40000 comes in as -25536 and is stored as that,
// so the port number is the field's low 16 bits.
HRESULT DIRIR::put_FirewallPort(short newVal) { engine_.settings.FirewallPort = newVal; return S_OK; }
HRESULT DIRIR::get_FirewallType(short* pVal) { return GetShort(engine_.settings.FirewallType, pVal); }
HRESULT DIRIR::put_FirewallType(short newVal) { engine_.settings.FirewallType = newVal; return S_OK; }
HRESULT DIRIR::get_Mode(short* pVal) { return GetShort(engine_.settings.Mode, pVal); }
HRESULT DIRIR::put_Mode(short newVal) { engine_.settings.Mode = newVal; return S_OK; }
HRESULT DIRIR::get_Type(short* pVal) { return GetShort(engine_.settings.Type, pVal); }
HRESULT DIRIR::put_Type(short newVal) { engine_.settings.Type = newVal; return S_OK; }

HRESULT DIRIR::get_FTPServerResponse(BSTR* pVal) { return GetText(engine_.FTPServerResponse(), pVal); }
HRESULT DIRIR::put_FTPServerResponse(BSTR) { return S_OK; }  // read-only in effect
HRESULT DIRIR::get_ResponseTime(BSTR* pVal) { return GetText(engine_.ResponseTime(), pVal); }
// The value is dropped and S_OK returned, so a host that assigns it gets no error and the engine's
// text stays as it was.
HRESULT DIRIR::put_ResponseTime(BSTR) { return S_OK; }
// After a multiple-item call this holds the failed items, each followed by "|", as in
// "a.txt|b.txt|"; ItemLog::StartList empties it when the next list begins.
HRESULT DIRIR::get_ErrorInformation(BSTR* pVal) { return GetText(engine_.ErrorInformation(), pVal); }
HRESULT DIRIR::put_ErrorInformation(BSTR) { return S_OK; }

// TimeOut bounds every network wait, so reading it back tells the host what is in force.
HRESULT DIRIR::get_TimeOut(int32_t* pVal) { return GetLong(engine_.settings.TimeOut, pVal); }
HRESULT DIRIR::put_TimeOut(int32_t newVal) { engine_.settings.TimeOut = newVal; return S_OK; }
HRESULT DIRIR::get_PacketSize(int32_t* pVal) { return GetLong(engine_.settings.PacketSize, pVal); }
HRESULT DIRIR::put_PacketSize(int32_t newVal) { engine_.settings.PacketSize = newVal; return S_OK; }
HRESULT DIRIR::get_ClientPort(int32_t* pVal) { return GetLong(engine_.settings.ClientPort, pVal); }
HRESULT DIRIR::put_ClientPort(int32_t newVal) { engine_.settings.ClientPort = newVal; return S_OK; }
// The one property here with a put and no get.
HRESULT DIRIR::put_SecureFTP(int32_t newVal) { engine_.settings.SecureFTP = newVal; return S_OK; }
// Read at each call: a change takes effect with the next method.
HRESULT DIRIR::get_Pipelining(int32_t* pVal) { return GetLong(engine_.settings.Pipelining, pVal); }
// While this is off, MethodFrame::FolderCheckAhead returns an empty batch, so the folder check
// does not go out with the NOOP.
HRESULT DIRIR::put_Pipelining(int32_t newVal) { engine_.settings.Pipelining = newVal; return S_OK; }

}  // namespace velkor::detail
