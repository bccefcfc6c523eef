// The control's design-time picture: a grey box with a rounded border and the class's caption
// in its middle. The controls are invisible at run time; this is all a host ever sees of them.
#include <velkorftp/design_time.h>

#include "hosting/class_table.h"

namespace velkor {

HRESULT DrawDesignTime(const CLSID& clsid, DrawingContext* dc, const RECTL& bounds) {
  if (dc == nullptr) return E_POINTER;
  const detail::ClassEntry* entry = detail::FindClass(clsid);
  if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    constexpr COLORREF kGrey = RGB(192, 192, 192);
    constexpr COLORREF kBlack = RGB(0, 0, 0);
    DrawingObject* brush = DrawingContext::CreateSolidBrush(kGrey);
    DrawingObject* pen = DrawingContext::CreatePen(PS_SOLID, 1, kBlack);
    DrawingObject* oldBrush = dc->SelectObject(brush);
    DrawingObject* oldPen = dc->SelectObject(pen);

    dc->Rectangle(bounds.left, bounds.top, bounds.right, bounds.bottom);
    dc->RoundRect(bounds.left, bounds.top, bounds.right, bounds.bottom, 25, 25);

    dc->SetTextColor(kBlack);
    dc->SetBkColor(kGrey);
    dc->SetTextAlign(TA_CENTER | TA_BASELINE);
    dc->TextOut((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, entry->caption);

    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);
    DrawingContext::DeleteObject(brush);
    DrawingContext::DeleteObject(pen);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace velkor
