// The preview window through SDL2: a window of the screen enlarged by a
// whole factor, drawn from the screen's palette indices. The library's own
// signal handlers are turned off, so a console break still reaches the
// renderer's handler.
#include "render/preview_window.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "render/preview.h"

#ifdef VEXTREL_HAVE_SDL2
#include <SDL.h>
#ifdef VEXTREL_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csetjmp>
#endif
#endif

namespace vx {

#ifdef VEXTREL_HAVE_SDL2

namespace {

SDL_Window* g_window = nullptr;
SDL_Surface* g_canvas = nullptr;  // the enlarged screen, in the canvas format
bool g_video_on = false;
int g_width = 0, g_height = 0, g_factor = 1;
uint32_t g_colours[256];
// The window or its display went away under us: the window counts as
// closed, and the library is not called again in this run.
bool g_lost = false;

#ifdef VEXTREL_HAVE_X11
// Without these handlers the X library ends the process when the window is
// destroyed by another program or the display's connection breaks, before
// the image file keeps its finished pixels. An error about our window marks
// it lost; a broken connection jumps back out of the call that met it.
unsigned long g_x_window = 0;
bool g_x_window_failed = false;
std::jmp_buf g_x_broken;
bool g_x_guarded = false;

int on_x_error(Display*, XErrorEvent* e) {
  if (g_x_window != 0 && e->resourceid == g_x_window) g_x_window_failed = true;
  return 0;
}

int on_x_connection_lost(Display*) {
  // Returning would end the process: the call in progress is left instead.
  if (g_x_guarded) std::longjmp(g_x_broken, 1);
  return 0;
}

// Called after whichever connection-lost handler is in place returns (the
// window library may have put back the default one).
void on_x_connection_exit(Display* display, void*) { on_x_connection_lost(display); }

// On X the canvas goes to the window as an image sent without waiting for
// the server (the library's own update waits for it every time, and the
// image's writer would wait with it).
Display* g_x_display = nullptr;
GC g_x_gc = nullptr;
XImage* g_x_image = nullptr;

void send_direct(SDL_Surface* canvas, ::Window window) {
  XWindowAttributes a;
  if (XGetWindowAttributes(g_x_display, window, &a) == 0 || a.depth != 24 ||
      a.visual->red_mask != 0xff0000 || a.visual->green_mask != 0xff00 ||
      a.visual->blue_mask != 0xff)
    return;
  XImage* image = XCreateImage(g_x_display, a.visual, 24, ZPixmap, 0,
                               static_cast<char*>(canvas->pixels), canvas->w, canvas->h, 32,
                               canvas->pitch);
  if (image == nullptr) return;
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    image->data = nullptr;  // the canvas owns the pixels
    XDestroyImage(image);
    return;
  }
  g_x_gc = XCreateGC(g_x_display, window, 0, nullptr);
  g_x_image = image;
}

// Installed before the window library starts, so that the handler it puts
// back when it ends is this one: an error about a window already gone does
// not end the process then either.
void quiet_x_errors() {
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_connection_lost);
}

void watch_x_errors() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(g_window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  g_x_window = static_cast<unsigned long>(info.info.x11.window);
  g_x_display = info.info.x11.display;
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_connection_lost);
  XSetIOErrorExitHandler(g_x_display, on_x_connection_exit, nullptr);
  if (!SDL_MUSTLOCK(g_canvas)) send_direct(g_canvas, info.info.x11.window);
}

bool show_direct(const SDL_Rect& r) {
  if (g_x_image == nullptr) return false;
  XPutImage(g_x_display, g_x_window, g_x_gc, g_x_image, r.x, r.y, r.x, r.y,
            static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  XFlush(g_x_display);
  return true;
}

void end_direct() {
  if (g_x_image != nullptr) {
    g_x_image->data = nullptr;
    XDestroyImage(g_x_image);
  }
  if (g_x_gc != nullptr) XFreeGC(g_x_display, g_x_gc);
  g_x_image = nullptr;
  g_x_gc = nullptr;
  g_x_display = nullptr;
}

// Runs f; false when the display's connection broke during it.
template <class F>
bool guarded(F&& f) {
  if (setjmp(g_x_broken) != 0) {
    g_x_guarded = false;
    g_lost = true;
    return false;
  }
  g_x_guarded = true;
  f();
  g_x_guarded = false;
  if (g_x_window_failed) g_lost = true;
  return !g_lost;
}
#else
void watch_x_errors() {}
void quiet_x_errors() {}
bool show_direct(const SDL_Rect&) { return false; }
void end_direct() {}
template <class F>
bool guarded(F&& f) {
  f();
  return true;
}
#endif

bool named(const char* variable) {
  const char* v = std::getenv(variable);
  return v != nullptr && *v != '\0';
}

// The library's last error on one line.
std::string last_error() {
  std::string e = SDL_GetError();
  for (char& c : e)
    if (c == '\n' || c == '\r') c = ' ';
  return e.empty() ? "unknown error" : e;
}

// The largest whole factor up to 3 that keeps the window within three
// quarters of the desktop.
int enlargement(int width, int height) {
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) != 0 || desktop.w <= 0 || desktop.h <= 0) return 1;
  int f = 3;
  while (f > 1 && (width * f > desktop.w * 3 / 4 || height * f > desktop.h * 3 / 4)) --f;
  return f;
}

void show_rect(const SDL_Rect& rect) {
  if (show_direct(rect)) return;
  SDL_Surface* target = SDL_GetWindowSurface(g_window);
  if (target == nullptr) return;
  SDL_Rect to = rect;
  SDL_BlitSurface(g_canvas, &rect, target, &to);
  SDL_UpdateWindowSurfaceRects(g_window, &rect, 1);
}

}  // namespace

bool preview_window_built() { return true; }

namespace {

bool create(int width, int height, std::string& why) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The window's surface is copied to the display by the window system
  // itself: no 3D driver (with its threads and its own connection) is
  // loaded for a 256-colour picture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  quiet_x_errors();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    why = last_error();
    SDL_Quit();
    return false;
  }
  g_video_on = true;
  g_factor = enlargement(width, height);
  g_window = SDL_CreateWindow("Vextrel preview", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              width * g_factor, height * g_factor, SDL_WINDOW_SHOWN);
  if (g_window != nullptr) {
    g_canvas = SDL_CreateRGBSurfaceWithFormat(0, width * g_factor, height * g_factor, 32,
                                              SDL_PIXELFORMAT_RGB888);
  }
  if (g_window == nullptr || g_canvas == nullptr) {
    why = last_error();
    return false;
  }
  g_width = width;
  g_height = height;
  for (int i = 0; i < 256; ++i) {
    const PreviewRgb c = PreviewPaletteColour(i);
    g_colours[i] = SDL_MapRGB(g_canvas->format, c.r, c.g, c.b);
  }
  return true;
}

void draw_rows(const uint8_t* screen, int first, int last) {
  if (SDL_MUSTLOCK(g_canvas)) SDL_LockSurface(g_canvas);
  auto* pixels = static_cast<uint8_t*>(g_canvas->pixels);
  const size_t pitch = static_cast<size_t>(g_canvas->pitch);
  const size_t line = static_cast<size_t>(g_width) * g_factor * 4;
  for (int y = first; y <= last; ++y) {
    uint8_t* block = pixels + static_cast<size_t>(y) * g_factor * pitch;
    auto* out = reinterpret_cast<uint32_t*>(block);
    const uint8_t* in = screen + static_cast<size_t>(y) * g_width;
    for (int x = 0; x < g_width; ++x) {
      const uint32_t c = g_colours[in[x]];
      for (int k = 0; k < g_factor; ++k) *out++ = c;
    }
    // The block's other lines repeat its first.
    for (int k = 1; k < g_factor; ++k) std::copy_n(block, line, block + k * pitch);
  }
  if (SDL_MUSTLOCK(g_canvas)) SDL_UnlockSurface(g_canvas);
}

void show_all() { show_rect(SDL_Rect{0, 0, g_canvas->w, g_canvas->h}); }

}  // namespace

bool preview_window_open(int width, int height, std::string& why) {
  if (g_lost) {
    why = "the display went away";
    return false;
  }
  if (g_window != nullptr && width == g_width && height == g_height) {
    guarded([] {
      SDL_FillRect(g_canvas, nullptr, g_colours[0]);
      show_all();
    });
    return !g_lost;
  }
  preview_window_close();
  if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  bool made = false;
  if (!guarded([&] { made = create(width, height, why); })) {
    why = "the display went away";
    return false;
  }
  if (!made) {
    preview_window_close();
    return false;
  }
  guarded([] {
    SDL_FillRect(g_canvas, nullptr, g_colours[0]);
    show_all();
    // The window's surface may come with a window of its own: watched now.
    watch_x_errors();
  });
  return !g_lost;
}

void preview_window_show(const uint8_t* screen, int first, int last) {
  if (g_window == nullptr || g_lost || first > last) return;
  draw_rows(screen, first, last);
  guarded([&] {
    show_rect(SDL_Rect{0, first * g_factor, g_width * g_factor, (last - first + 1) * g_factor});
  });
}

PreviewEvents preview_window_events(int wait_ms) {
  PreviewEvents ev;
  if (g_lost) {
    ev.closed = true;
    return ev;
  }
  if (!g_video_on) return ev;
  const bool ok = guarded([&] {
    SDL_Event e;
    // A wait polls: the library's own wait wakes itself through events sent
    // to the window, which may be gone by then.
    bool any = SDL_PollEvent(&e) != 0;
    for (int waited = 0; !any && waited < wait_ms; waited += 10) {
      SDL_Delay(10);
      any = SDL_PollEvent(&e) != 0;
    }
    while (any) {
      if (e.type == SDL_KEYDOWN) {
        ev.key = true;
      } else if (e.type == SDL_QUIT) {
        ev.closed = true;
      } else if (e.type == SDL_WINDOWEVENT) {
        const auto w = e.window.event;
        if (w == SDL_WINDOWEVENT_CLOSE) ev.closed = true;
        if (w == SDL_WINDOWEVENT_EXPOSED || w == SDL_WINDOWEVENT_SHOWN ||
            w == SDL_WINDOWEVENT_SIZE_CHANGED)
          ev.exposed = true;
      }
      any = SDL_PollEvent(&e) != 0;
    }
    if (ev.exposed && g_window != nullptr) show_all();
  });
  if (!ok) ev.closed = true;
  return ev;
}

void preview_window_close() {
  // A lost window or display is left as it is: calling the library again
  // could meet the same fault.
  if (g_lost) {
    g_window = nullptr;
    g_canvas = nullptr;
    g_video_on = false;
    return;
  }
  guarded([] {
    end_direct();
    if (g_canvas != nullptr) SDL_FreeSurface(g_canvas);
    if (g_window != nullptr) SDL_DestroyWindow(g_window);
    g_canvas = nullptr;
    g_window = nullptr;
    g_width = g_height = 0;
    if (g_video_on) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      SDL_Quit();
      g_video_on = false;
    }
  });
#ifdef VEXTREL_HAVE_X11
  g_x_window = 0;
#endif
}

#else  // a build without the window library

bool preview_window_built() { return false; }

bool preview_window_open(int, int, std::string& why) {
  why = "this build has no window library";
  return false;
}

void preview_window_show(const uint8_t*, int, int) {}

PreviewEvents preview_window_events(int) { return {}; }

void preview_window_close() {}

#endif

}  // namespace vx
