/*
 * Makes a DIRIRSiteToSite through CreateObject, handing on the requested interface id and the out
 * pointer and returning its HRESULT unchanged.
 */
#include "sitetosite/site_to_site_factory.h"

#include "sitetosite/site_to_site.h"

namespace velkor::detail {

HRESULT CreateDIRIRSiteToSite(const IID& iid, void** out) {
  return CreateObject<DIRIRSiteToSite>(iid, out);
}

}  // namespace velkor::detail
