#pragma once
// <windows.h> as our Windows code includes it: without the min/max macros and
// the rarely used parts, and without the DefWindowProc macro, so that the name
// stays free for quillet::platform::DefWindowProc; user32's own function is
// called by its full name, ::DefWindowProcW. Include it after our own headers.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef DefWindowProc
