// The shell's windowing layer over Win32: one fixed-size window with a
// caption and close box, centred on the primary screen, whose close request
// becomes the event kCloseEvent instead of destroying it.
#include "app/window_platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace orvo::shell {

namespace {

constexpr int kWindowSlots = 1;
constexpr DWORD kFixedCaptionStyle = WS_CAPTION | WS_SYSMENU;
// Posted to the thread's queue when a window receives WM_CLOSE.
constexpr UINT kCloseMessage = WM_APP + 1;
constexpr char kClassName[] = "orvo.window";

struct Platform {
  HINSTANCE instance;
  ATOM windowClass;
  HWND windows[kWindowSlots];
};

Platform platform;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // The shell decides what a close request means; the window stays.
    PostMessageA(window, kCloseMessage, 0, 0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void platformInit() {
  platform = Platform{};
  platform.instance = GetModuleHandleA(nullptr);

  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = platform.instance;
  // Icon resource 1 when the program carries one, the system's default otherwise.
  windowClass.hIcon = LoadIconA(platform.instance, MAKEINTRESOURCEA(1));
  if (windowClass.hIcon == nullptr) windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kClassName;
  platform.windowClass = RegisterClassExA(&windowClass);
}

int openWindow(int number, int x, int y, int width, int height, const char* title, uint32_t style) {
  if (number < 0 || number >= kWindowSlots || platform.windowClass == 0) return 0;
  if (platform.windows[number] != nullptr) return 0;

  DWORD windowStyle = WS_OVERLAPPEDWINDOW;
  if (style == kStyleCaptionCloseCentred) windowStyle = kFixedCaptionStyle;
  RECT outer{0, 0, width, height};
  AdjustWindowRect(&outer, windowStyle, FALSE);
  const int outerWidth = outer.right - outer.left;
  const int outerHeight = outer.bottom - outer.top;
  if (style == kStyleCaptionCloseCentred) {
    x = (GetSystemMetrics(SM_CXSCREEN) - outerWidth) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - outerHeight) / 2;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
  }

  HWND window = CreateWindowExA(0, kClassName, title, windowStyle, x, y, outerWidth, outerHeight, nullptr,
                                nullptr, platform.instance, nullptr);
  if (window == nullptr) return 0;
  platform.windows[number] = window;
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  return 1;
}

void* nativeHandle(int number) {
  if (number < 0 || number >= kWindowSlots) return nullptr;
  return platform.windows[number];
}

namespace {

int handle(MSG& message) {
  if (message.message == WM_QUIT) return kCloseEvent;
  if (message.message == kCloseMessage) return kCloseEvent;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return message.message == static_cast<UINT>(kCloseEvent) ? 0 : static_cast<int>(message.message);
}

}  // namespace

int waitEvent() {
  MSG message;
  const BOOL got = GetMessageA(&message, nullptr, 0, 0);
  // WM_QUIT or a broken queue: nothing more will come, so treat it as a close.
  if (got == 0 || got == -1) return kCloseEvent;
  return handle(message);
}

int waitEventFor(uint32_t timeoutMs) {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT) != WAIT_OBJECT_0) return kNoWindowEvent;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return kNoWindowEvent;
  }
  return handle(message);
}

void setTitle(int number, const char* title) {
  if (number < 0 || number >= kWindowSlots || platform.windows[number] == nullptr) return;
  SetWindowTextA(platform.windows[number], title);
}

void platformShutdown() {
  for (HWND& window : platform.windows) {
    if (window != nullptr) DestroyWindow(window);
    window = nullptr;
  }
  if (platform.windowClass != 0) UnregisterClassA(kClassName, platform.instance);
  platform.windowClass = 0;
}

}  // namespace orvo::shell
