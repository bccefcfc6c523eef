// VelkorFTP: everything a host needs.
#pragma once

#include <velkorftp/automation.h>
#include <velkorftp/com_ptr.h>
#include <velkorftp/event_sink.h>
#include <velkorftp/guids.h>
#include <velkorftp/holders.h>
#include <velkorftp/ivkftp.h>
#include <velkorftp/runtime.h>
#include <velkorftp/type_info.h>
