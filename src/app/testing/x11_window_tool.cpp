// For the virtual-display tests: saves a window's picture as PNG, or asks a window to close the
// way a window manager's close button does (WM_DELETE_WINDOW), so the program runs its own close
// path. Usage: x11_window_tool grab <window id> <out.png> | close <window id>
// Qt first: Xlib defines names (Status, None) that Qt's headers use.
#include <QImage>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int grab(Display* dpy, Window win, const char* out) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, win, &attrs)) return 1;
  XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(attrs.width),
                          static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!img) return 1;
  QImage picture(attrs.width, attrs.height, QImage::Format_RGB32);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      picture.setPixel(x, y, static_cast<QRgb>(0xFF000000UL | (px & 0xFFFFFFUL)));
    }
  }
  XDestroyImage(img);
  return picture.save(QString::fromLocal8Bit(out), "PNG") ? 0 : 1;
}

int close_window(Display* dpy, Window win) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(dpy, win, False, NoEventMask, &ev)) return 1;
  XFlush(dpy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x11_window_tool grab <id> <out.png> | close <id>\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  const std::string cmd = argv[1];
  const auto win = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
  int rc = 2;
  if (cmd == "grab" && argc == 4) rc = grab(dpy, win, argv[3]);
  if (cmd == "close") rc = close_window(dpy, win);
  XCloseDisplay(dpy);
  return rc;
}
