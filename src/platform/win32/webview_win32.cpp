/*
 * Hosts Quillet's windows on Win32, each with a WebView2 view, all owned by the one UI thread.
 * Calls from other threads reach that thread through the UiDispatcher (run_blocking or post), and
 * windows sit in a map guarded by windows_mu. A window is made at once, but it gets its view only
 * when the shared environment is ready. Each view adds its scripts, loads the page, then runs the
 * scripts queued meanwhile. Bridge calls and file drops go to BridgeWorkers, and replies return
 * through post. run pumps messages until a quit, then cleans up.
 */
#include "platform/win32/webview_win32.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/bridge_workers.h"
#include "platform/win32/com_support.h"
#include "platform/win32/file_dialog_win32.h"
#include "platform/win32/session_end_win32.h"
#include "platform/win32/ui_dispatcher_win32.h"
#include "platform/win32/webview2_bridge.h"
#include "platform/win32/webview2_com.h"
#include "platform/win32/webview2_runtime.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"QuilletWebViewWindow";

// Hides text selection outside editable fields, as a page without
// text_select asks for. It runs before the document has any element, so the
// style goes in once the document is parsed.
constexpr const char* kNoTextSelection =
    "(function(){function add(){var s=document.createElement('style');"
    "s.textContent='body{-webkit-user-select:none;user-select:none}"
    "input,textarea,[contenteditable],[contenteditable] *{-webkit-user-select:text;user-select:text}';"
    "(document.head||document.documentElement).appendChild(s);}"
    "if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',add);else add();})();";

// Falls back to 96 when there is no screen DC or the reported dpi is not positive.
UINT screen_dpi() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

// State for one window, shared between the host's map and the browser callbacks. The callbacks
// hold it weakly, so once a window is gone they skip it.
struct WinWindow {
  WindowId id = 0;
  WindowOptions options;
  NativeWindowParams params;
  // Written on the UI thread under the host's windows_mu, so other threads
  // may read it under that lock.
  HWND hwnd = nullptr;
  HBRUSH background = nullptr;
  ComPtr<wv2::ICoreWebView2Controller> controller;
  ComPtr<wv2::ICoreWebView2> view;
  std::function<bool()> closing;
  // Loads of the page's own text still to start; those are always let through.
  int own_navigations = 0;
  // Scripts evaluated before the page first finished loading. Run earlier,
  // they would land in the blank document the browser starts with and be lost.
  std::vector<std::wstring> waiting_scripts;
  bool page_in = false;
  bool no_view = false;  // the browser could not make the view: nothing will run
  Win32WebViewHost::Impl* host = nullptr;

  // The count is raised before the load starts so NavigationStarting lets it through. If starting
  // fails, the count is undone and the waiting scripts are released now, since no
  // NavigationCompleted will come to release them.
  void load_page() {
    if (!view) return;
    ++own_navigations;
    if (FAILED(view->NavigateToString(widen(options.html).c_str()))) {
      --own_navigations;
      run_waiting_scripts();
    }
  }

  // Once the view is given up, scripts are discarded. Before the page is in, they queue as wide
  // text in the order they arrive.
  void run_script(const std::string& script) {
    if (no_view) return;
    if (view && page_in) view->ExecuteScript(widen(script).c_str(), nullptr);
    else waiting_scripts.push_back(widen(script));
  }

  void run_waiting_scripts() {
    page_in = true;
    // page_in is set before the loop, so any later run_script goes straight to the view. Without a
    // view the queue is just discarded.
    std::vector<std::wstring> scripts = std::move(waiting_scripts);
    waiting_scripts.clear();
    if (!view) return;
    for (const auto& script : scripts) view->ExecuteScript(script.c_str(), nullptr);
  }

  // From here on run_script discards every script, and the queue is emptied because none of it
  // will ever run.
  void give_up_view() {
    no_view = true;
    waiting_scripts.clear();
  }
};

// Shared so that callbacks and posted tasks can keep it, weakly or strongly, beyond the caller's
// frame. The groups of fields below follow the locks that guard them.
struct Win32WebViewHost::Impl : std::enable_shared_from_this<Win32WebViewHost::Impl> {
  std::string bridge_script;
  std::unique_ptr<UiDispatcher> ui;
  std::unique_ptr<SessionEndWatcher> session;
  BridgeWorkers workers;

  // Guards dispatcher and drop_sink. Workers copy these out under the lock and call the copy after
  // releasing it.
  std::mutex dispatch_mu;
  BridgeDispatcher dispatcher;
  Win32WebViewHost::FileDropSink drop_sink;

  std::mutex windows_mu;
  std::map<WindowId, std::shared_ptr<WinWindow>> windows;
  // Ids start at 1 and only grow, so an id is never reused and a stale one finds nothing.
  WindowId next_id = 1;

  // UI thread only from here on.
  HRESULT com = E_FAIL;
  bool runtime_checked = false;
  // Stays waiting until run starts creation. failed, whether set here or in the callback, makes
  // run throw once its loop ends.
  enum class Env { waiting, creating, ready, failed } env_state = Env::waiting;
  ComPtr<wv2::ICoreWebView2Environment> env;
  std::string env_error;
  HICON icon_big = nullptr;
  HICON icon_small = nullptr;
  bool loop_running = false;
  std::atomic<bool> quit_requested{false};

  // Returns a strong reference so the window stays alive after the lock is released, even if
  // another call closes it meanwhile.
  std::shared_ptr<WinWindow> find(WindowId id) {
    std::lock_guard lock(windows_mu);
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second;
  }
  // Returns a copy, so callers can close or attach windows while looping without holding
  // windows_mu, which close_window takes itself.
  std::vector<std::shared_ptr<WinWindow>> all_windows() {
    std::lock_guard lock(windows_mu);
    std::vector<std::shared_ptr<WinWindow>> out;
    for (auto& [id, w] : windows) out.push_back(w);
    return out;
  }

  void check_runtime();
  void realize(const std::shared_ptr<WinWindow>& w);
  void start_environment(const std::wstring& profile);
  void attach_web_view(const std::shared_ptr<WinWindow>& w);
  void web_view_ready(const std::shared_ptr<WinWindow>& w, wv2::ICoreWebView2Controller* controller);
  void handle_message(WindowId window, std::string text);
  void take_file_drop(WindowId window, wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void send_reply(WindowId window, std::string reply);
  void close_window(const std::shared_ptr<WinWindow>& w);
  void fit_web_view(WinWindow* w);
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);
};

// ---- Runtime and environment ---------------------------------------------------

void Win32WebViewHost::Impl::check_runtime() {
  // Checked once per host. A missing runtime throws here, before any window or environment is
  // made.
  if (runtime_checked) return;
  auto runtime = find_webview2_runtime();
  if (!runtime)
    throw WebViewUnavailable(WebViewUnavailable::Reason::not_installed,
                             "the Microsoft Edge WebView2 Runtime is not installed");
  log_line("[GUI] WebView2 runtime " + runtime->version + " (" + runtime->found_in + ")");
  runtime_checked = true;
}

void Win32WebViewHost::Impl::start_environment(const std::wstring& profile) {
  // Only the first call starts anything. Later calls return at once, even after a failure.
  if (env_state != Env::waiting) return;
  env_state = Env::creating;
  std::weak_ptr<Impl> weak = shared_from_this();
  auto handler = Callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          wv2::ICoreWebView2Environment*>::
      make(wv2::IID_EnvironmentCompletedHandler, [weak](HRESULT hr, wv2::ICoreWebView2Environment* created) {
        // The callback may arrive after the host is gone; the weak reference turns that case into
        // nothing.
        auto self = weak.lock();
        if (!self) return S_OK;
        if (FAILED(hr) || !created) {
          self->env_state = Env::failed;
          self->env_error = "the WebView2 environment could not be created: " + error_text(static_cast<DWORD>(hr));
          log_line("[GUI] " + self->env_error);
          // Exit code 2 ends run's message loop, and run then throws with env_error.
          PostQuitMessage(2);
          return S_OK;
        }
        self->env = ComPtr<wv2::ICoreWebView2Environment>::share(created);
        self->env_state = Env::ready;
        // Windows made before the environment existed get their views now. attach_web_view skips
        // any window that has no HWND or already has a controller.
        for (auto& w : self->all_windows()) self->attach_web_view(w);
        return S_OK;
      });
  // A failure that comes back at once leaves env_state at failed, so a later start_environment
  // call does nothing.
  std::string error = start_environment_creation(profile, handler.get());
  if (!error.empty()) {
    env_state = Env::failed;
    env_error = error;
    throw WebViewUnavailable(WebViewUnavailable::Reason::cannot_start, error);
  }
}

// ---- Windows -------------------------------------------------------------------

void Win32WebViewHost::Impl::realize(const std::shared_ptr<WinWindow>& w) {
  // The window class is registered once per process, on the first realize.
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's own icon resource, until run() has the icon file.
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    RegisterClassExW(&wc);
  });
  // Sizes are worked out for the current screen dpi before the window exists.
  w->params = native_window_params(w->options, screen_dpi());
  const NativeWindowParams& p = w->params;
  int x = p.x, y = p.y;
  if (p.centred) {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centred in the work area, but never above or left of it: a window 1200 wide in an area 1000
    // wide gives (1000 − 1200) / 2 = −100, clamped to 0, so it starts at work.left.
    x = work.left + std::max(0L, (work.right - work.left - p.width) / 2);
    y = work.top + std::max(0L, (work.bottom - work.top - p.height) / 2);
  }
  w->background = CreateSolidBrush(p.background);
  // host, and the window passed as lpCreateParams, must be set before CreateWindowExW. That call
  // already sends WM_NCCREATE and the first messages, which the window procedure handles through
  // them.
  w->host = this;
  HWND hwnd = CreateWindowExW(p.ex_style, kWindowClass, p.title.c_str(), p.style, x, y, p.width, p.height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), w.get());
  // The brush is freed here because the window never came to be, so close_window will never free
  // it.
  if (!hwnd) {
    DeleteObject(w->background);
    w->background = nullptr;
    throw std::runtime_error("CreateWindowExW failed: " + error_text(GetLastError()));
  }
  {
    std::lock_guard lock(windows_mu);
    w->hwnd = hwnd;
  }
  if (icon_big) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big));
  if (icon_small) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small));
  if (p.show) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
  }
  // Before the environment is ready, the view is attached later by the environment's callback.
  if (env_state == Env::ready) attach_web_view(w);
}

void Win32WebViewHost::Impl::attach_web_view(const std::shared_ptr<WinWindow>& w) {
  // A view needs the environment and a window handle. A window that already holds a controller is
  // left as it is.
  if (!env || !w->hwnd || w->controller) return;
  std::weak_ptr<Impl> weak = shared_from_this();
  std::weak_ptr<WinWindow> weak_window = w;
  auto handler = Callback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                          wv2::ICoreWebView2Controller*>::
      make(wv2::IID_ControllerCompletedHandler, [weak, weak_window](HRESULT hr, wv2::ICoreWebView2Controller* c) {
        auto self = weak.lock();
        auto window = weak_window.lock();
        if (!self || !window) {
          // The window went while the browser made its view.
          if (c) c->Close();
          return S_OK;
        }
        if (FAILED(hr) || !c) {
          log_line("[GUI] the web view of " + window->options.title +
                   " could not be created: " + error_text(static_cast<DWORD>(hr)));
          window->give_up_view();
          return S_OK;
        }
        self->web_view_ready(window, c);
        return S_OK;
      });
  // The view arrives later through the handler, on this thread. A failure reported at once marks
  // the window as having no view straight away.
  HRESULT hr = env->CreateCoreWebView2Controller(w->hwnd, handler.get());
  if (FAILED(hr)) {
    log_line("[GUI] the web view of " + w->options.title +
             " could not be started: " + error_text(static_cast<DWORD>(hr)));
    w->give_up_view();
  }
}

void Win32WebViewHost::Impl::web_view_ready(const std::shared_ptr<WinWindow>& w,
                                            wv2::ICoreWebView2Controller* controller) {
  if (!w->hwnd) {  // destroyed while the browser was making its view
    controller->Close();
    return;
  }
  // The controller is kept before get_CoreWebView2 is asked, so close_window can still Close it if
  // the window turns out to have no page.
  w->controller = ComPtr<wv2::ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(w->view.put())) || !w->view) {
    log_line("[GUI] the web view of " + w->options.title + " has no page");
    w->give_up_view();
    return;
  }
  // Skipped when the runtime lacks Controller2. Alpha 255 makes the background opaque.
  if (auto c2 = w->controller.query<wv2::ICoreWebView2Controller2>(wv2::IID_ICoreWebView2Controller2)) {
    COLORREF bg = w->params.background;
    c2->put_DefaultBackgroundColor(wv2::Color{255, GetRValue(bg), GetGValue(bg), GetBValue(bg)});
  }
  ComPtr<wv2::ICoreWebView2Settings> settings;
  // If the settings cannot be fetched, the view keeps the browser's defaults.
  if (SUCCEEDED(w->view->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    // The browser's own menu offers "Reload" and "Back", which lose the page.
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
  }
  // The view is sized to the client area now; later WM_SIZE messages keep it fitted.
  fit_web_view(w.get());

  // One token serves every registration below. None of them is removed, so each add simply
  // overwrites it.
  wv2::EventRegistrationToken token{};
  std::weak_ptr<WinWindow> weak_nav = w;
  auto nav = Callback<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                      wv2::ICoreWebView2NavigationStartingEventArgs*>::
      make(wv2::IID_NavigationStartingEventHandler,
           [weak_nav](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
             auto window = weak_nav.lock();
             if (!args) return S_OK;
             // The host's own NavigateToString loads are counted down here and are never checked
             // against navigation_allowed.
             if (window && window->own_navigations > 0) {
               --window->own_navigations;
               return S_OK;
             }
             CoTaskText uri;
             // Any other load goes ahead only where navigation_allowed accepts its URI; otherwise
             // it is cancelled. This check still runs when the window is already gone.
             if (SUCCEEDED(args->get_Uri(uri.put())) && uri.p && !navigation_allowed(uri.p)) args->put_Cancel(TRUE);
             return S_OK;
           });
  w->view->add_NavigationStarting(nav.get(), &token);

  // A crashed or hung page process leaves a blank window: load the page
  // again, as a fresh start would.
  std::weak_ptr<WinWindow> weak_failed = w;
  auto failed = Callback<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2*,
                         wv2::ICoreWebView2ProcessFailedEventArgs*>::
      make(wv2::IID_ProcessFailedEventHandler,
           [weak_failed](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
             auto window = weak_failed.lock();
             int kind = -1;
             if (!window || !window->view || !args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
             log_line("[GUI] the page process of " + window->options.title + " failed (" + std::to_string(kind) +
                      ")");
             // Only page-process failures reload the page. A lost browser process, kind 0, is only
             // logged.
             if (kind == wv2::kRenderProcessExited || kind == wv2::kRenderProcessUnresponsive) window->load_page();
             return S_OK;
           });
  w->view->add_ProcessFailed(failed.get(), &token);

  // The first completed load is the page's own: the scripts evaluated while
  // it was on its way can run now, in the order they came.
  std::weak_ptr<WinWindow> weak_loaded = w;
  auto loaded = Callback<wv2::ICoreWebView2NavigationCompletedEventHandler, wv2::ICoreWebView2*,
                         wv2::ICoreWebView2NavigationCompletedEventArgs*>::
      make(wv2::IID_NavigationCompletedEventHandler,
           [weak_loaded](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs*) {
             auto window = weak_loaded.lock();
             // Only the first completion for a window runs the queue. Later loads, such as a
             // reload after a crash, find page_in already set and run nothing.
             if (window && !window->page_in) window->run_waiting_scripts();
             return S_OK;
           });
  w->view->add_NavigationCompleted(loaded.get(), &token);

  std::weak_ptr<Impl> weak = shared_from_this();
  WindowId id = w->id;
  // js_api is copied out so the handler can decide without reaching the window. A window without
  // js_api ignores bridge calls but still takes file drops.
  bool js_api = w->options.js_api;
  auto message = Callback<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                          wv2::ICoreWebView2WebMessageReceivedEventArgs*>::
      make(wv2::IID_WebMessageReceivedEventHandler,
           [weak, id, js_api](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
             auto self = weak.lock();
             if (!self || !args) return S_OK;
             CoTaskText text;
             // The shim posts the call's JSON text; anything else arrives as JSON.
             if (FAILED(args->TryGetWebMessageAsString(text.put())) || !text.p) {
               // The first getter's text is freed by hand before the same holder receives the
               // second getter's.
               CoTaskMemFree(text.p);
               text.p = nullptr;
               if (FAILED(args->get_WebMessageAsJson(text.put())) || !text.p) return S_OK;
             }
             std::string message = narrow(text.p);
             // The drop check comes first, so a drop never reaches the bridge, even with js_api
             // on.
             if (is_file_drop_message(message)) self->take_file_drop(id, args);
             else if (js_api) self->handle_message(id, std::move(message));
             return S_OK;
           });
  w->view->add_WebMessageReceived(message.get(), &token);

  // The page is loaded once every script that must run before it is in place.
  std::vector<std::string> scripts = {bridge_script};
  if (!w->options.text_select) scripts.push_back(kNoTextSelection);
  // A shared counter. Each completion, or each add that fails at once, counts it down by one, and
  // whichever brings it to zero loads the page. With text_select off there are two scripts, and
  // the load waits for both.
  auto remaining = std::make_shared<std::size_t>(scripts.size());
  std::weak_ptr<WinWindow> weak_window = w;
  for (const auto& script : scripts) {
    auto added = Callback<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::
        make(wv2::IID_AddScriptCompletedHandler, [weak_window, remaining](HRESULT hr, LPCWSTR) {
          auto window = weak_window.lock();
          if (!window || !window->view) return S_OK;
          if (FAILED(hr)) log_line("[GUI] a page script could not be added to " + window->options.title);
          // A failed add still counts, so the page loads without that script rather than never
          // loading.
          if (--*remaining == 0) window->load_page();
          return S_OK;
        });
    if (FAILED(w->view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added.get())) &&
        --*remaining == 0)
      w->load_page();
  }
}

void Win32WebViewHost::Impl::fit_web_view(WinWindow* w) {
  // Does nothing before the view exists or after the window has closed.
  if (!w->controller || !w->hwnd) return;
  RECT r{};
  GetClientRect(w->hwnd, &r);
  w->controller->put_Bounds(r);
}

void Win32WebViewHost::Impl::close_window(const std::shared_ptr<WinWindow>& w) {
  HWND h = nullptr;
  {
    std::lock_guard lock(windows_mu);
    windows.erase(w->id);
    // hwnd is cleared under the lock, so native_window on another thread sees the window as gone.
    h = std::exchange(w->hwnd, nullptr);
  }
  // Done before Close, so no script queued from now on can reach the view.
  w->give_up_view();
  if (w->controller) w->controller->Close();
  w->view.reset();
  w->controller.reset();
  // A window the system is destroying (WM_NCDESTROY) has already cleared its
  // link to this state and is not destroyed a second time.
  if (h && GetWindowLongPtrW(h, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(w.get())) {
    // The window is unlinked first, so the WM_NCDESTROY that DestroyWindow sends finds no state
    // and does not close it again.
    SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    DestroyWindow(h);
  }
  if (w->background) DeleteObject(std::exchange(w->background, nullptr));
}

LRESULT CALLBACK Win32WebViewHost::Impl::proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The creation parameter from realize links the HWND to its WinWindow before any later message
  // arrives.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(h, msg, wparam, lparam);
  }
  auto* w = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE, or after the window is unlinked, get default handling.
  if (!w) return DefWindowProcW(h, msg, wparam, lparam);
  // No exception may cross into the system's message dispatch, so each one is logged and the
  // message counts as handled.
  try {
    switch (msg) {
      case WM_SIZE:
        w->host->fit_web_view(w);
        return 0;
      case WM_MOVE:
        // break rather than return, so the default handling still runs for WM_MOVE.
        if (w->controller) w->controller->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
        if (w->controller) w->controller->MoveFocus(0);  // programmatic
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // The minimum size comes from the params worked out in realize.
        info->ptMinTrackSize.x = w->params.min_width;
        info->ptMinTrackSize.y = w->params.min_height;
        return 0;
      }
      case WM_ERASEBKGND: {
        RECT r{};
        GetClientRect(h, &r);
        FillRect(reinterpret_cast<HDC>(wparam), &r, w->background);
        // Returning 1 tells the system the background is painted, here in the window's own colour
        // until the view covers it.
        return 1;
      }
      case WM_DPICHANGED: {
        // The browser keeps following the monitor's scale itself
        // (ShouldDetectMonitorScaleChanges stays on): a fence made a child of
        // the desktop window gets no WM_DPICHANGED of its own, and only the
        // browser's tracking keeps its page sharp on another monitor. A
        // top-level window gets the scale here as well, so that the page is
        // laid out once, at the new scale and the new size together; both
        // sources agree on the monitor's scale.
        if (auto scaled = w->controller.query<wv2::ICoreWebView2Controller3>(wv2::IID_ICoreWebView2Controller3))
          scaled->put_RasterizationScale(LOWORD(wparam) / 96.0);
        // The system's rectangle keeps the window where it is, sized for the
        // new monitor, without bouncing back across the monitors' edge.
        const auto* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_NCDESTROY: {
        // Our own close unlinks the window before destroying it, so this is
        // the system destroying it: its parent went (a fence's parent is the
        // desktop window, which goes with Explorer). Forget it as if closed.
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        // break, so DefWindowProcW still sees WM_NCDESTROY.
        if (auto self = w->host->find(w->id)) w->host->close_window(self);
        break;
      }
      case WM_CLOSE:
        // A closing handler that returns false keeps the window open. Without a handler the window
        // always closes.
        if (w->closing && !w->closing()) return 0;
        if (auto self = w->host->find(w->id)) w->host->close_window(self);
        return 0;
      default:
        break;
    }
  } catch (const std::exception& e) {
    log_line(std::string("[GUI] window message failed: ") + e.what());
    return 0;
  } catch (...) {
    log_line("[GUI] window message failed");
    return 0;
  }
  return DefWindowProcW(h, msg, wparam, lparam);
}

// ---- Bridge ----------------------------------------------------------------------

void Win32WebViewHost::Impl::handle_message(WindowId window, std::string text) {
  auto self = shared_from_this();
  workers.submit([self, window, text = std::move(text)] {
    ParsedBridgeMessage parsed = parse_bridge_message(text);
    // Without an id there is no call to answer, so the fault is only logged.
    if (!parsed.id) {
      log_line("[GUI] " + parsed.error);
      return;
    }
    BridgeReply reply;
    if (!parsed.request) {
      reply.ok = false;
      reply.error = parsed.error;
    } else {
      BridgeDispatcher dispatch;
      {
        std::lock_guard lock(self->dispatch_mu);
        // The dispatcher is copied under the lock and called outside it, so a slow call blocks
        // neither set_dispatcher nor the other workers.
        dispatch = self->dispatcher;
      }
      if (!dispatch) {
        reply.ok = false;
        // A call that arrives before set_dispatcher is answered with this error rather than left
        // pending.
        reply.error = "Quillet is not ready";
      } else {
        try {
          reply = dispatch(parsed.request->name, parsed.request->args);
        } catch (const std::exception& e) {
          reply.ok = false;
          reply.error = e.what();
        } catch (...) {
          reply.ok = false;
          reply.error = "bridge call failed";
        }
      }
    }
    // The reply text is built here on the worker; send_reply only hands it to the UI thread.
    self->send_reply(window, build_bridge_reply(*parsed.id, reply));
  });
}

namespace {

// The local paths of the File objects posted beside a message; other objects
// are passed over. Empty for a runtime that cannot post objects.
std::vector<std::string> posted_file_paths(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::vector<std::string> paths;
  ComPtr<wv2::ICoreWebView2WebMessageReceivedEventArgs2> with_objects;
  // A runtime without Args2 gives an empty list, and take_file_drop then logs a drop that carried
  // no files.
  if (FAILED(args->QueryInterface(wv2::IID_ICoreWebView2WebMessageReceivedEventArgs2, with_objects.put_void())) ||
      !with_objects)
    return paths;
  ComPtr<wv2::ICoreWebView2ObjectCollectionView> objects;
  UINT32 count = 0;
  if (FAILED(with_objects->get_AdditionalObjects(objects.put())) || !objects || FAILED(objects->get_Count(&count)))
    return paths;
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<IUnknown> object;
    if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object) continue;
    auto file = object.query<wv2::ICoreWebView2File>(wv2::IID_ICoreWebView2File);
    CoTaskText path;
    // Objects that are not files, and files without a path, are skipped.
    if (file && SUCCEEDED(file->get_Path(path.put())) && path.p && *path.p) paths.push_back(narrow(path.p));
  }
  return paths;
}

}  // namespace

void Win32WebViewHost::Impl::take_file_drop(WindowId window, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The paths are read here, during the event, because the args object is not kept for the worker.
  std::vector<std::string> paths = posted_file_paths(args);
  auto w = find(window);
  if (!w || !w->hwnd) return;
  if (paths.empty()) {
    log_line("[fence] a drop on " + w->options.title + " carried no files");
    return;
  }
  // The HWND is passed as a 64-bit number, the same form native_handle returns.
  const auto native = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(w->hwnd));
  // Taking the files in may move them: that is never done on the UI thread.
  auto self = shared_from_this();
  workers.submit([self, native, paths = std::move(paths)] {
    FileDropSink sink;
    {
      std::lock_guard lock(self->dispatch_mu);
      sink = self->drop_sink;
    }
    // With no sink set, the drop is ignored without a log line.
    if (!sink) return;
    try {
      sink(native, paths);
    } catch (const std::exception& e) {
      log_line(std::string("[fence] handling dropped files failed: ") + e.what());
    } catch (...) {
      log_line("[fence] handling dropped files failed");
    }
  });
}

void Win32WebViewHost::Impl::send_reply(WindowId window, std::string reply) {
  auto self = shared_from_this();
  ui->post([self, window, reply = std::move(reply)] {
    auto w = self->find(window);
    // A window that closed or lost its view meanwhile gets no reply.
    if (w && w->view) w->view->PostWebMessageAsJson(widen(reply).c_str());
  });
}

// ---- The host ---------------------------------------------------------------------

Win32WebViewHost::Win32WebViewHost(std::string bridge_script) : impl_(std::make_shared<Impl>()) {
  // The browser needs a single-threaded apartment on the UI thread; joining
  // it first keeps services made later on this thread from choosing another.
  impl_->com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // com keeps the result, so the destructor calls CoUninitialize only after an initialization that
  // succeeded.
  if (impl_->com == RPC_E_CHANGED_MODE) log_line("[GUI] the UI thread is not single-threaded: WebView2 may fail");
  impl_->bridge_script = std::move(bridge_script);
  impl_->ui = std::make_unique<UiDispatcher>();
  impl_->session = std::make_unique<SessionEndWatcher>();
}

Win32WebViewHost::~Win32WebViewHost() {
  // The workers stop first, so no bridge call replies into windows that are being closed; then the
  // dispatcher stops taking work.
  impl_->workers.stop();
  impl_->ui->close();
  // Windows and COM belong to the UI thread. When the host is destroyed on another thread, they
  // are left as they are.
  if (impl_->ui->on_ui_thread()) {
    for (auto& w : impl_->all_windows()) impl_->close_window(w);
  }
  if (impl_->icon_big) DestroyIcon(impl_->icon_big);
  if (impl_->icon_small) DestroyIcon(impl_->icon_small);
  if (impl_->ui->on_ui_thread()) {
    impl_->env.reset();
    if (SUCCEEDED(impl_->com)) CoUninitialize();
  }
}

void Win32WebViewHost::set_dispatcher(BridgeDispatcher dispatcher) {
  std::lock_guard lock(impl_->dispatch_mu);
  impl_->dispatcher = std::move(dispatcher);
}

void Win32WebViewHost::set_file_drop_sink(FileDropSink sink) {
  std::lock_guard lock(impl_->dispatch_mu);
  impl_->drop_sink = std::move(sink);
}

WindowId Win32WebViewHost::create_window(const WindowOptions& options) {
  auto w = std::make_shared<WinWindow>();
  w->options = options;
  {
    std::lock_guard lock(impl_->windows_mu);
    // The id is taken on the caller's thread under the lock. The window joins the map only later,
    // on the UI thread.
    w->id = impl_->next_id++;
  }
  auto impl = impl_;
  auto make = [impl, w] {
    impl->check_runtime();
    {
      std::lock_guard lock(impl->windows_mu);
      // The window goes into the map before realize, so find and the environment callback can see
      // it while it is made. If realize throws, it is taken out again.
      impl->windows[w->id] = w;
    }
    try {
      impl->realize(w);
    } catch (...) {
      std::lock_guard lock(impl->windows_mu);
      impl->windows.erase(w->id);
      throw;
    }
  };
  // run_blocking returns false when the UI thread is ending and ran nothing.
  if (!impl_->ui->run_blocking(make))
    throw std::runtime_error("the window could not be created (the program is ending): " + options.title);
  return w->id;
}

void Win32WebViewHost::evaluate_js(WindowId window, const std::string& script) {
  auto impl = impl_;
  impl_->ui->post([impl, window, script] {
    // A window gone by then ignores the script.
    if (auto w = impl->find(window)) w->run_script(script);
  });
}

void Win32WebViewHost::show(WindowId window) {
  auto impl = impl_;
  impl_->ui->post([impl, window] {
    auto w = impl->find(window);
    if (!w || !w->hwnd) return;
    // A minimised window is restored first, so it comes back at its former size.
    if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
    ShowWindow(w->hwnd, SW_SHOW);
    SetForegroundWindow(w->hwnd);
  });
}

void Win32WebViewHost::hide(WindowId window) {
  auto impl = impl_;
  auto work = [impl, window] {
    auto w = impl->find(window);
    if (w && w->hwnd) ShowWindow(w->hwnd, SW_HIDE);
  };
  // On the UI thread the window is hidden at once, before the call returns; from other threads the
  // work is posted.
  if (impl_->ui->on_ui_thread()) work();
  else impl_->ui->post(work);
}

void Win32WebViewHost::destroy(WindowId window) {
  auto impl = impl_;
  auto work = [impl, window] {
    if (auto w = impl->find(window)) impl->close_window(w);
  };
  if (impl_->ui->on_ui_thread()) work();
  else impl_->ui->post(work);
}

void Win32WebViewHost::on_closing(WindowId window, std::function<bool()> handler) {
  auto impl = impl_;
  // Set where the window procedure reads it.
  impl_->ui->run_blocking([impl, window, &handler] {
    if (auto w = impl->find(window)) w->closing = std::move(handler);
  });
}

HWND Win32WebViewHost::native_window(WindowId window) {
  // Read under windows_mu, so any thread may call it. It returns null for an unknown or closed
  // window.
  std::lock_guard lock(impl_->windows_mu);
  auto it = impl_->windows.find(window);
  return it == impl_->windows.end() ? nullptr : it->second->hwnd;
}

std::int64_t Win32WebViewHost::native_handle(WindowId window) {
  // Gives 0 for an unknown or closed window.
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(native_window(window)));
}

void Win32WebViewHost::on_session_end(std::function<void()> handler) {
  auto impl = impl_;
  impl_->session->set_handler([impl, handler = std::move(handler)] {
    if (handler) handler();
    // The items are back; the loop ends if the system lets the process live.
    impl->quit_requested = true;
    PostQuitMessage(0);
  });
}

std::optional<std::vector<std::string>> Win32WebViewHost::file_dialog(DialogKind kind, bool allow_multiple,
                                                                      const std::vector<std::string>& file_types) {
  // The owner is the main window, whichever thread owns it.
  HWND owner = nullptr;
  // The map runs in id order, so the last visible framed window wins.
  for (auto& w : impl_->all_windows())
    if (w->hwnd && !w->options.frameless && IsWindowVisible(w->hwnd)) owner = w->hwnd;
  return show_file_dialog(owner, kind, allow_multiple, file_types);
}

void Win32WebViewHost::run(const RunOptions& options, std::function<void()> on_started) {
  auto impl = impl_;
  // COM, the windows and the message loop all belong to the thread that made the host.
  if (!impl->ui->on_ui_thread()) throw std::runtime_error("the main loop must run on the thread that made the host");
  impl->check_runtime();

  if (!options.icon_path.empty()) {
    std::wstring icon = widen(options.icon_path);
    impl->icon_big = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                   GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE));
    impl->icon_small = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                     LR_LOADFROMFILE));
    // Windows made before run get the file's icons now; windows made later get them in realize.
    for (auto& w : impl->all_windows()) {
      if (!w->hwnd) continue;
      if (impl->icon_big) SendMessageW(w->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(impl->icon_big));
      if (impl->icon_small)
        SendMessageW(w->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(impl->icon_small));
    }
  }

  // Private mode has no profile of its own to offer: the browser's default
  // folder beside the program would be worse than the run's folder.
  std::wstring profile = widen(options.profile_dir);
  // Forward slashes become backslashes before the folder is handed to the browser.
  for (auto& c : profile)
    if (c == L'/') c = L'\\';
  impl->start_environment(profile);

  std::thread started;
  // Posted, so on_started begins only once the loop is pumping. Its own thread keeps the loop free
  // while it runs. started is captured by reference and stays alive until the join below.
  impl->ui->post([&started, on_started] {
    if (!on_started) return;
    started = std::thread([on_started] {
      try {
        on_started();
      } catch (const std::exception& e) {
        log_line(std::string("[GUI] start-up failed: ") + e.what());
      } catch (...) {
        log_line("[GUI] start-up failed");
      }
    });
  });
  impl->loop_running = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  impl->loop_running = false;
  // The dispatcher is closed before the join, so a run_blocking still made by the start-up thread
  // returns false instead of waiting on a loop that no longer runs.
  impl->ui->close();
  if (started.joinable()) started.join();
  impl->workers.stop();
  // An environment that failed in its callback is reported here, after the loop has ended and the
  // threads are stopped.
  if (impl->env_state == Impl::Env::failed)
    throw WebViewUnavailable(WebViewUnavailable::Reason::cannot_start, impl->env_error);
}

void Win32WebViewHost::quit() {
  impl_->quit_requested = true;
  // PostQuitMessage ends only the calling thread's loop, so it is posted to run on the UI thread.
  impl_->ui->post([] { PostQuitMessage(0); });
}

}  // namespace quillet::win32
