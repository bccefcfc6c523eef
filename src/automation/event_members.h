// The members of the three event interfaces, for the type library: each event is one entry of
// the same kind as a method's (DISPID, name, parameters), never invoked on the component.
#pragma once

#include <velkorftp/event_sink.h>

#include "automation/dispatch_table.h"

namespace velkor::detail {

// Turns event parameter lists into constant MemberEntry tables, one for each event interface. The
// arrays hold the parameters in declared order, while EventSinks fills its DISPPARAMS last to
// first, so strPath here is args[3] there and pbCancel is args[0]. The two must change together.
inline constexpr ParamInfo kTransferProgressParams[] = {
    {VT_BSTR, ParamDirection::kIn},
    {VT_R8, ParamDirection::kIn},
    {VT_R8, ParamDirection::kIn},
    {VT_BOOL, ParamDirection::kInOut},
};
inline constexpr ParamInfo kItemDoneParams[] = {
    {VT_BSTR, ParamDirection::kIn},
    {VT_I4, ParamDirection::kIn},
};

// The entry keeps only the pointer from params.data(), so the array must outlive it. The
// CountNames check in MakeEntry does not run here: keep paramNames in step with params by hand.
constexpr MemberEntry EventEntry(DISPID id, const char16_t* name, const char* help,
                                 std::span<const ParamInfo> params, const char* paramNames) {
  const auto count = static_cast<std::uint32_t>(params.size());
  // One count fills paramCount, minArgs and maxArgs, as an event has neither a retval nor optional
  // arguments.
  return MemberEntry{id,    name,    MemberKind::kMethod, help, params.data(), count, count,
                     count, nullptr, paramNames};
}

constexpr MemberEntry TransferProgressEvent(DISPID id) {
  return EventEntry(id, u"TransferProgress",
                    "event TransferProgress: bytes done and in all (-1 when unknown); set "
                    "pbCancel to stop the transfer",
                    kTransferProgressParams, "strPath dBytesDone dBytesTotal pbCancel");
}
constexpr MemberEntry ItemDoneEvent(DISPID id) {
  return EventEntry(id, u"ItemDone", "event ItemDone: one item of a many-item call, with its code",
                    kItemDoneParams, "strPath iResult");
}

inline constexpr MemberEntry kDIRIREventMembers[] = {
    TransferProgressEvent(DISPID_TransferProgress),
    ItemDoneEvent(DISPID_ItemDone),
};
inline constexpr MemberEntry kDIRIRProxyEventMembers[] = {
    TransferProgressEvent(DISPID_TransferProgress),
};
inline constexpr MemberEntry kSiteToSiteEventMembers[] = {
    ItemDoneEvent(DISPID_SiteToSiteItemDone),
};

}  // namespace velkor::detail
