// The windowing layer the shell needs: initialise, open a window, its native
// handle, block for the next event, shut down. Over SDL2 on Linux and Win32
// on Windows; shared by both layers, so keep it stable.
#pragma once

#include <cstdint>

namespace orvo::shell {

inline constexpr int kCloseEvent = 13116;

// Window style: caption with system menu and close box, fixed size, centred.
inline constexpr uint32_t kStyleCaptionCloseCentred = 1;

void platformInit();
// Non-zero when the window exists and is shown. The size is the client area.
int openWindow(int number, int x, int y, int width, int height, const char* title, uint32_t style);
void* nativeHandle(int number);
// Blocks until the next window event; returns its code (kCloseEvent for a close request).
int waitEvent();
// The same, waiting at most `timeoutMs`; kNoWindowEvent when none came.
inline constexpr int kNoWindowEvent = -1;
int waitEventFor(uint32_t timeoutMs);
// Changes the caption of an open window.
void setTitle(int number, const char* title);
void platformShutdown();

}  // namespace orvo::shell
