// IVKFTPProxy's members, declared once: late binding and the type library both read this table.
#pragma once

#include <velkorftp/ivkftp.h>

#include "automation/dispatch_table.h"

namespace velkor::detail {

// Ties dispatch ids and names to the interface's C++ methods, so that a late-bound call can reach
// them. In the method entries the last text names the parameters, separated by spaces and in the
// order of the signature, with pRetVal at the end. TimeOut and ProxyType have a get and a put
// entry under one id, so an id alone does not pick an entry. Clients may store ids, so existing
// numbers must stay; 6 has no entry. Being inline, the table is one object program-wide, which
// keeps DispatchObject<IVKFTPProxy, kDIRIRProxyMembers> one type.
inline constexpr MemberEntry kDIRIRProxyMembers[] = {
    Method<&IVKFTPProxy::Login>(1, u"Login", "method Login",
                                "strProxyHost strUserID strPassword pRetVal"),
    Method<&IVKFTPProxy::Logout>(2, u"Logout", "method Logout", "pRetVal"),
    Method<&IVKFTPProxy::PresentDirectory>(3, u"PresentDirectory", "method PresentDirectory",
                                           "DirName pRetVal"),
    Method<&IVKFTPProxy::DirectoryInfo>(4, u"DirectoryInfo", "method DirectoryInfo",
                                        "strDirName strFilePath pRetVal"),
    Method<&IVKFTPProxy::DownloadFile>(5, u"DownloadFile", "method DownloadFile",
                                       "strSourceFilePath strDestinationFilePath pRetVal"),
    PropPut<&IVKFTPProxy::put_ProxyUserID>(7, u"ProxyUserID", "property ProxyUserID"),
    PropPut<&IVKFTPProxy::put_ProxyHost>(8, u"ProxyHost", "property ProxyHost"),
    PropPut<&IVKFTPProxy::put_ProxyPassword>(9, u"ProxyPassword", "property ProxyPassword"),
    PropPut<&IVKFTPProxy::put_ProxyPort>(10, u"ProxyPort", "property ProxyPort"),
    PropPut<&IVKFTPProxy::put_PacketSize>(11, u"PacketSize", "property PacketSize"),
    PropPut<&IVKFTPProxy::put_LocalPath>(12, u"LocalPath", "property LocalPath"),
    PropPut<&IVKFTPProxy::put_HTTPVersion>(13, u"HTTPVersion", "property HTTPVersion"),
    PropGet<&IVKFTPProxy::get_TimeOut>(14, u"TimeOut", "property TimeOut"),
    PropPut<&IVKFTPProxy::put_TimeOut>(14, u"TimeOut", "property TimeOut"),
    PropGet<&IVKFTPProxy::get_ProxyType>(15, u"ProxyType", "property ProxyType"),
    PropPut<&IVKFTPProxy::put_ProxyType>(15, u"ProxyType", "property ProxyType"),
};

}  // namespace velkor::detail
