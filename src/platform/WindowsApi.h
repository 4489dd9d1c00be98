#pragma once

// The Win32 API for the Windows forms of src/platform (and the Windows-only tests): without the
// min and max macros, which would break std::min and Qt's headers.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
