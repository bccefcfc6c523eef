/*
 * Builds the DIRIR here, so callers need not include its class.
 */
#include "client/dirir_factory.h"

#include "client/dirir.h"

namespace velkor::detail {

HRESULT CreateDIRIR(const IID& iid, void** out) { return CreateObject<DIRIR>(iid, out); }

}  // namespace velkor::detail
