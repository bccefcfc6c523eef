// The identifiers, fixed once. The four standard ones carry their well-known values.
#include <velkorftp/guids.h>

namespace velkor {

// Defines the identifiers that COM calls compare to pick a class, an interface or a type library.
// The first three fields are numbers and the last eight bytes follow the text order, so a text
// ending in 903A-4ADC991CFE9D becomes 0x90, 0x3A, 0x4A and so on. Clients hold these values on
// their side, so a changed one no longer matches. A namespace-scope const is local to its file
// unless an extern declaration comes first, so a new identifier needs one to be seen elsewhere.
const IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
// {00000000-0000-0000-C000-000000000046}
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020400-0000-0000-C000-000000000046}
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// {4DD2BB71-49C1-4992-903A-4ADC991CFE9D}
const CLSID CLSID_DIRIR = {0x4DD2BB71, 0x49C1, 0x4992,
                           {0x90, 0x3A, 0x4A, 0xDC, 0x99, 0x1C, 0xFE, 0x9D}};
// {06BCFAE0-91C4-458C-B57F-00DB00ADBF23}
const CLSID CLSID_DIRIRProxy = {0x06BCFAE0, 0x91C4, 0x458C,
                                {0xB5, 0x7F, 0x00, 0xDB, 0x00, 0xAD, 0xBF, 0x23}};
// {1D96F4EE-1451-43D3-BC16-6D7009DC8413}
const CLSID CLSID_DIRIRSiteToSite = {0x1D96F4EE, 0x1451, 0x43D3,
                                     {0xBC, 0x16, 0x6D, 0x70, 0x09, 0xDC, 0x84, 0x13}};

// {C7606774-C688-4057-A23F-4DB3E2F79B07}
const IID IID_IVKFTP = {0xC7606774, 0xC688, 0x4057,
                        {0xA2, 0x3F, 0x4D, 0xB3, 0xE2, 0xF7, 0x9B, 0x07}};
// {92CC257A-6369-43BC-A716-2F59EA7A6D60}
const IID IID_IVKFTPProxy = {0x92CC257A, 0x6369, 0x43BC,
                             {0xA7, 0x16, 0x2F, 0x59, 0xEA, 0x7A, 0x6D, 0x60}};
// {0EF3321A-36EE-476D-8907-BEF0CA8BA21B}
const IID IID_IVKFTPSiteToSite = {0x0EF3321A, 0x36EE, 0x476D,
                                  {0x89, 0x07, 0xBE, 0xF0, 0xCA, 0x8B, 0xA2, 0x1B}};

// {93821F4F-D90F-4F8E-8D3B-AF5777019C43}
const IID DIID__IVKFTPEvents = {0x93821F4F, 0xD90F, 0x4F8E,
                                {0x8D, 0x3B, 0xAF, 0x57, 0x77, 0x01, 0x9C, 0x43}};
// {DD0DD11E-1E6A-4586-831F-E47D5A28627B}
const IID DIID__IVKFTPProxyEvents = {0xDD0DD11E, 0x1E6A, 0x4586,
                                     {0x83, 0x1F, 0xE4, 0x7D, 0x5A, 0x28, 0x62, 0x7B}};
// {8268C719-E92B-4C50-9C4E-B4B11AAF838A}
const IID DIID__IVKFTPSiteToSiteEvents = {0x8268C719, 0xE92B, 0x4C50,
                                          {0x9C, 0x4E, 0xB4, 0xB1, 0x1A, 0xAF, 0x83, 0x8A}};

// {1CD25538-2930-4146-A3EC-158A0FD850E0}
const GUID LIBID_VELKORFTPLib = {0x1CD25538, 0x2930, 0x4146,
                                 {0xA3, 0xEC, 0x15, 0x8A, 0x0F, 0xD8, 0x50, 0xE0}};

}  // namespace velkor

// The standard interfaces of type information and of an embeddable control, with their
// well-known values.
namespace velkor {

namespace {
// Builds an identifier of the family that differs only in its first group: 0x00020401 gives
// {00020401-0000-0000-C000-000000000046}. Being constexpr with constant arguments, it lets the
// definitions below be set before any dynamic initializer runs.
constexpr GUID Standard(std::uint32_t first) {
  return {first, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}
// The same for the control and connection point family: 0xB196B283 gives
// {B196B283-BAB4-101A-B69C-00AA00341D07}.
constexpr GUID OleControl(std::uint32_t first) {
  return {first, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
}
}  // namespace

const IID IID_ITypeInfo = Standard(0x00020401);
const IID IID_ITypeLib = Standard(0x00020402);
// IPersist is the base of the other IPersist interfaces below, yet each has its own identifier and
// is asked for separately.
const IID IID_IPersist = Standard(0x0000010C);
const IID IID_IPersistStream = Standard(0x00000109);
const IID IID_IPersistStorage = Standard(0x0000010A);
const IID IID_IViewObject = Standard(0x0000010D);
const IID IID_IDataObject = Standard(0x0000010E);
const IID IID_IOleObject = Standard(0x00000112);
const IID IID_IOleInPlaceObject = Standard(0x00000113);
// The list does not run in numeric order here: 0x117 stands before 0x114, so check the value
// itself when adding a neighbour.
const IID IID_IOleInPlaceActiveObject = Standard(0x00000117);
const IID IID_IOleWindow = Standard(0x00000114);
const IID IID_IOleClientSite = Standard(0x00000118);
const IID IID_IEnumFORMATETC = Standard(0x00000103);
// Extends IViewObject, so an object that answers this one is expected to answer IID_IViewObject
// too.
const IID IID_IViewObject2 = Standard(0x00000127);
const IID IID_IProvideClassInfo = OleControl(0xB196B283);
const IID IID_IConnectionPointContainer = OleControl(0xB196B284);
const IID IID_IConnectionPoint = OleControl(0xB196B286);
const IID IID_IOleControl = OleControl(0xB196B288);
const IID IID_ISpecifyPropertyPages = OleControl(0xB196B28B);
// From here on the identifiers share no common tail and are written out in full. This interface
// derives from IPersist, not from IPersistStream, so neither stream identifier can stand in for
// the other.
const IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B,
                                    {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const IID IID_IPersistPropertyBag = {0x37D84F60, 0x42CB, 0x11CE,
                                     {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IOleInPlaceObjectWindowless = {0x1C2056CC, 0x5EF4, 0x101B,
                                             {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B,
                                   {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IQuickActivate = {0xCF51ED10, 0x62FE, 0x11CF,
                                {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
// Extends IProvideClassInfo but lies outside its number family, so OleControl cannot build it.
const IID IID_IProvideClassInfo2 = {0xA6BC3AC0, 0xDBAA, 0x11CE,
                                    {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

}  // namespace velkor
