// The fence layer's watcher thread, on an X connection of its own:
//  - a fence window that gets iconified is mapped again at once (fences are
//    never minimised);
//  - a fence's rounded shape is redone whenever its size changes;
//  - a fence that ends up under the desktop's window (window managers raise
//    the desktop when it is clicked) is put back above it;
//  - whoever keeps the records in step hears when a fence window moved,
//    changed size, was minimised or went away, so nothing needs to poll;
//  - once the hook is installed, raw button presses from anywhere on the
//    screen (XInput 2.2) become click and wheel callbacks. X has no way to
//    consume them, so a wheel turn over a fence also reaches the page, which
//    scrolls only through its scroll hook.
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/linux/fence_native_x11_impl.h"

namespace quillet {

void X11FenceNative::Impl::start_watcher() {
  std::lock_guard w(watch_mu);
  if (watcher.joinable() || stop) return;
  if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log_line("[fence] cannot start the window watcher");
    return;
  }
  watcher = std::thread([this] { watcher_main(); });
}

void X11FenceNative::Impl::wake() {
  if (wake_pipe[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe[1], &c, 1);
  }
}

std::optional<std::string> X11FenceNative::Impl::fence_at_pointer(Display* d, Window root_window) {
  // From the root down through the frame to the deepest window under the
  // pointer; a fence is recognised at most eight levels down.
  Window w = root_window;
  for (int depth = 0; depth < 8 && w; ++depth) {
    Window root_ret = 0, child = 0;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (!XQueryPointer(d, w, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    if (!child) return std::nullopt;
    std::lock_guard t(tables_mu);
    if (auto it = hwnd_fence.find(child); it != hwnd_fence.end()) return it->second;
    w = child;
  }
  return std::nullopt;
}

void X11FenceNative::Impl::watcher_main() {
  std::unique_ptr<Display, x11::DisplayCloser> own(XOpenDisplay(DisplayString(display.get())));
  if (!own) {
    log_line("[fence] the window watcher cannot open the X display");
    return;
  }
  Display* d = own.get();
  Window root_window = DefaultRootWindow(d);
  x11::Atoms a;
  a.intern(d);
  int xi_opcode = -1;
  bool buttons_on = false;

  auto enable_buttons = [&] {
    int event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &xi_opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success) {
      log_line("[fence] the X server has no XInput 2.2: fence clicks and wheel turns are not reported");
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    x11::ErrorTrap trap(d);
    XISelectEvents(d, root_window, &mask, 1);
    buttons_on = trap.ok();
  };

  auto unminimise_if_iconic = [&](Window w) {
    x11::ErrorTrap trap(d);
    auto st = x11::get_cardinals(d, w, a.wm_state, a.wm_state);
    auto states = x11::get_cardinals(d, w, a.net_wm_state, XA_ATOM);
    bool hidden = false;
    for (auto s : states) hidden = hidden || s == a.net_wm_state_hidden;
    if ((!st.empty() && st[0] == IconicState) || hidden) XMapWindow(d, w);
  };

  auto on_button = [&](int physical) {
    unsigned char map[256];
    int n = XGetPointerMapping(d, map, 256);
    int button = (physical >= 1 && physical <= n) ? map[physical - 1] : physical;
    if (button != 1 && button != 3 && button != 4 && button != 5) return;
    std::optional<std::string> fid;
    {
      x11::ErrorTrap trap(d);
      fid = fence_at_pointer(d, root_window);
    }
    ClickCallback click;
    WheelCallback wheel;
    {
      std::lock_guard t(tables_mu);
      click = click_cb;
      wheel = wheel_cb;
    }
    try {
      if ((button == 1 || button == 3) && click) click(fid);
      if ((button == 4 || button == 5) && fid && wheel) wheel(*fid, button == 4 ? 120 : -120);
    } catch (const std::exception& e) {
      // Callbacks must not end the watcher.
      log_line(std::string("[fence] the click or wheel handler failed: ") + e.what());
    } catch (...) {
      log_line("[fence] the click or wheel handler failed");
    }
  };

  auto is_fence = [&](Window w) {
    std::lock_guard t(tables_mu);
    return hwnd_fence.count(w) > 0;
  };
  auto tell_changed = [&] {
    WindowChangeCallback changed;
    {
      std::lock_guard t(tables_mu);
      changed = change_cb;
    }
    if (!changed) return;
    try {
      changed();
    } catch (const std::exception& e) {
      log_line(std::string("[fence] the window change handler failed: ") + e.what());
    } catch (...) {
      log_line("[fence] the window change handler failed");
    }
  };

  auto keep_fences_above_desktop = [&] {
    std::map<Window, Window> above;
    {
      std::lock_guard t(tables_mu);
      above = parented;
    }
    if (above.empty()) return;
    auto order = x11::get_cardinals(d, root_window, a.net_client_list_stacking, XA_WINDOW);  // bottom first
    auto index = [&](Window w) {
      for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == w) return static_cast<long>(i);
      return -1L;
    };
    x11::ErrorTrap trap(d);
    for (auto [fence, desktop] : above) {
      long f = index(fence), dsk = index(desktop);
      if (f < 0 || dsk < 0 || f > dsk) continue;
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = fence;
      ev.xclient.message_type = a.net_restack_window;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;
      ev.xclient.data.l[1] = static_cast<long>(desktop);
      ev.xclient.data.l[2] = Above;
      XSendEvent(d, root_window, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
  };
  {
    x11::ErrorTrap trap(d);
    XSelectInput(d, root_window, PropertyChangeMask);
  }

  const int xfd = ConnectionNumber(d);
  while (!stop) {
    std::deque<Window> fresh;
    bool want = false;
    {
      std::lock_guard w(watch_mu);
      fresh.swap(to_watch);
      want = want_buttons;
    }
    for (Window w : fresh) {
      {
        x11::ErrorTrap trap(d);
        XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
      }
      unminimise_if_iconic(w);
    }
    if (!fresh.empty()) keep_fences_above_desktop();
    if (want && !buttons_on && xi_opcode == -1) enable_buttons();
    XFlush(d);

    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == PropertyNotify && ev.xproperty.window == root_window) {
        if (ev.xproperty.atom == a.net_client_list_stacking) keep_fences_above_desktop();
      } else if (ev.type == PropertyNotify &&
                 (ev.xproperty.atom == a.wm_state || ev.xproperty.atom == a.net_wm_state)) {
        if (is_fence(ev.xproperty.window)) {
          unminimise_if_iconic(ev.xproperty.window);
          tell_changed();
        }
      } else if ((ev.type == UnmapNotify || ev.type == DestroyNotify) && is_fence(ev.xany.window)) {
        tell_changed();
      } else if (ev.type == ConfigureNotify) {
        if (is_fence(ev.xconfigure.window)) tell_changed();
        // However the size changed (the toolkit, the window manager, a
        // drag), the rounded shape follows it.
        int r = 0;
        {
          std::lock_guard t(tables_mu);
          if (auto it = radius.find(ev.xconfigure.window); it != radius.end()) r = it->second;
        }
        if (r > 0) {
          x11::ErrorTrap trap(d);
          apply_shape(d, ev.xconfigure.window, ev.xconfigure.width, ev.xconfigure.height, r);
        }
      } else if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode) {
        if (XGetEventData(d, &ev.xcookie)) {
          int physical = 0;
          if (ev.xcookie.evtype == XI_RawButtonPress)
            physical = static_cast<XIRawEvent*>(ev.xcookie.data)->detail;
          XFreeEventData(d, &ev.xcookie);
          if (physical) on_button(physical);
        }
      }
    }

    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    // Everything that needs the watcher writes to the wake pipe: while
    // nothing happens on the screen it sleeps.
    if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
      }
    }
  }
}

}  // namespace quillet
