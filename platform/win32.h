// The Win32 interfaces that app/ and probe/ use: the SDK's own on Windows, our stand-ins elsewhere.
#ifndef PLATFORM_WIN32_H
#define PLATFORM_WIN32_H

#ifdef _WIN32
#include "platform/windows/win32.h"
#else
#include "platform/posix/win32.h"
#endif

#endif
