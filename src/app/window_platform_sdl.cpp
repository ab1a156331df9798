// The shell's windowing layer over SDL2: one fixed-size window (minimum =
// maximum = the client size, no sizing border), centred, shown and raised,
// whose close request becomes the event kCloseEvent instead of closing it.
#include <SDL.h>

#include "app/window_platform.h"

namespace orvo::shell {

namespace {

constexpr int kWindowSlots = 1;
// The button-face grey of the desktop the window was first drawn for.
constexpr Uint8 kButtonFace[3] = {0xF0, 0xF0, 0xF0};

struct Platform {
  bool videoStarted;
  SDL_Window* windows[kWindowSlots];
};

Platform platform;

// The window has no content: an even background, drawn whenever it is exposed.
void paint(SDL_Window* window) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, kButtonFace[0], kButtonFace[1], kButtonFace[2]));
  SDL_UpdateWindowSurface(window);
}

}  // namespace

void platformInit() {
  platform = Platform{};
  // Ctrl+C in the terminal is a close request like any other.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
  platform.videoStarted = SDL_Init(SDL_INIT_VIDEO) == 0;
}

int openWindow(int number, int x, int y, int width, int height, const char* title, uint32_t style) {
  if (number < 0 || number >= kWindowSlots || !platform.videoStarted) return 0;
  if (platform.windows[number] != nullptr) return 0;
  if (style == kStyleCaptionCloseCentred) {
    x = SDL_WINDOWPOS_CENTERED;
    y = SDL_WINDOWPOS_CENTERED;
  }
  SDL_Window* window = SDL_CreateWindow(title, x, y, width, height, SDL_WINDOW_SHOWN);
  if (window == nullptr) return 0;
  SDL_SetWindowMinimumSize(window, width, height);
  SDL_SetWindowMaximumSize(window, width, height);
  SDL_SetWindowResizable(window, SDL_FALSE);
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  paint(window);
  platform.windows[number] = window;
  return 1;
}

void* nativeHandle(int number) {
  if (number < 0 || number >= kWindowSlots) return nullptr;
  return platform.windows[number];
}

namespace {

int handle(const SDL_Event& event) {
  if (event.type == SDL_QUIT) return kCloseEvent;
  if (event.type == SDL_WINDOWEVENT) {
    if (event.window.event == SDL_WINDOWEVENT_CLOSE) return kCloseEvent;
    SDL_Window* window = SDL_GetWindowFromID(event.window.windowID);
    if (event.window.event == SDL_WINDOWEVENT_EXPOSED && window != nullptr) paint(window);
  }
  return event.type == static_cast<Uint32>(kCloseEvent) ? 0 : static_cast<int>(event.type);
}

}  // namespace

int waitEvent() {
  SDL_Event event;
  // A queue that can no longer deliver will never bring the close request.
  if (SDL_WaitEvent(&event) == 0) return kCloseEvent;
  return handle(event);
}

int waitEventFor(uint32_t timeoutMs) {
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, static_cast<int>(timeoutMs)) == 0) return kNoWindowEvent;
  return handle(event);
}

void setTitle(int number, const char* title) {
  if (number < 0 || number >= kWindowSlots || platform.windows[number] == nullptr) return;
  SDL_SetWindowTitle(platform.windows[number], title);
}

void platformShutdown() {
  for (SDL_Window*& window : platform.windows) {
    if (window != nullptr) SDL_DestroyWindow(window);
    window = nullptr;
  }
  if (platform.videoStarted) SDL_Quit();
  platform.videoStarted = false;
}

}  // namespace orvo::shell
