// Takes a screenshot of the X11 window whose name contains a text (or of
// the root window) into a PNG file, and prints its size and how many
// distinct colours it holds, so that a test can tell a drawn editor from a
// blank one.
//
//   x11-shot NAME OUT.png
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

Window findWindow(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool match = std::strstr(title, name) != nullptr;
    XFree(title);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(d, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11-shot WINDOW-NAME OUT.png\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11-shot: no display\n");
    return 1;
  }
  const Window w = findWindow(d, DefaultRootWindow(d), argv[1]);
  if (!w) {
    std::fprintf(stderr, "x11-shot: no window named like '%s'\n", argv[1]);
    return 1;
  }
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) {
    std::fprintf(stderr, "x11-shot: cannot read the window\n");
    return 1;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::set<unsigned long> colours;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y) & 0xFFFFFF;
      colours.insert(p);
      std::memcpy(data + y * stride + 4 * x, &p, 4);
    }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, argv[2]);
  cairo_surface_destroy(s);
  XDestroyImage(img);
  XCloseDisplay(d);
  std::printf("%d %d %zu\n", a.width, a.height, colours.size());
  return 0;
}
