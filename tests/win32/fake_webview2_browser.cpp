// The pretend browser behind the stand-in WebView2Loader.dll ("browser"
// mode): an environment, controllers, views and settings that answer as
// WebView2 does and write down every call, so the host tests can check what
// the host asked of the browser and play the page's part. Everything runs on
// the thread that created the environment (the host's UI thread), as in
// WebView2; calls from the test's other threads are posted there.
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/webview2_com.h"

using namespace quillet::win32::wv2;

namespace fake_browser {

// Guards log_lines: note appends to it on the UI thread, while fake_browser_log may read it from
// any of the test's threads.
std::mutex log_mu;
std::vector<std::string> log_lines;
// A message-only window that start creates on the UI thread; start must run before any call to
// later, because only messages sent to this window reach proc.
HWND ui_window = nullptr;
// A private message whose lParam carries a heap-allocated std::function for proc to run and free.
constexpr UINT kRun = WM_APP + 7;

// Converts UTF-16 to UTF-8 for the log in two passes. The first call measures the string including
// its terminator, so L"ab" gives n=3 and a string of 2 chars. When n is 0 (failure) or 1 (empty
// input), the second call is skipped and the result is "". A null pointer logs as "(null)".
std::string narrow(const wchar_t* w) {
  if (!w) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Adds one call to the log; every line the tests read comes through here.
void note(const std::string& line) {
  std::lock_guard lock(log_mu);
  log_lines.push_back(line);
}

// Runs later on the UI thread, as WebView2 reports its results.
void later(std::function<void()> fn) {
  // Ownership of the heap-allocated function passes with the message; proc takes it back and
  // deletes it after running it.
  PostMessageW(ui_window, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// Runs posted work on the UI thread. The unique_ptr frees the function after it runs, and also if
// it throws.
LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kRun) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(l));
    (*fn)();
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

// Shared COM base: the count starts at 1, so whoever creates an object holds one reference and
// must Release it; the object deletes itself at zero.
template <typename... I>
struct Unknown : I... {
  std::atomic<ULONG> refs{1};
  virtual ~Unknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    // Each fake implements one interface chain: any id gets the object.
    *out = static_cast<IUnknown*>(static_cast<typename std::tuple_element<0, std::tuple<I...>>::type*>(this));
    // The caller receives a new reference, as QueryInterface must give.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The decremented count is saved before the possible delete, so no member is read after the
  // object is gone.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
};

// Uses CoTaskMemAlloc because COM callers free LPWSTR out-parameters with CoTaskMemFree. The size
// includes the terminator.
LPWSTR co_text(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  wcscpy(p, s.c_str());
  return p;
}

// Setters only log, e.g. "view 2 Setting Script=1"; getters answer E_NOTIMPL. Each get_Settings
// call makes a fresh object tagged with its view's id.
struct Settings : Unknown<ICoreWebView2Settings> {
  int view;
  explicit Settings(int v) : view(v) {}
  void put(const char* name, BOOL value) {
    note("view " + std::to_string(view) + " Setting " + name + "=" + (value ? "1" : "0"));
  }
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return E_NOTIMPL; }
  // The comma operator logs first, then returns S_OK.
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put("Script", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return put("WebMessage", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return put("Dialogs", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put("StatusBar", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put("DevTools", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return put("ContextMenus", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return put("HostObjects", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put("Zoom", v), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override { return put("ErrorPage", v), S_OK; }
};

// Objects a page posts beside a message: a File has a path; anything else
// (a directory handle, say) answers only IUnknown.
struct PostedFile : Unknown<ICoreWebView2File> {
  std::wstring path;
  // Narrows the base's accept-anything QueryInterface, so the host can tell a file apart from
  // other posted objects by asking for ICoreWebView2File.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualGUID(iid, IID_ICoreWebView2File) && !IsEqualGUID(iid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Unknown::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* s) override { return *s = co_text(path), S_OK; }
};

// Answers only IUnknown, so any query for a file interface fails with E_NOINTERFACE.
struct PostedOther : Unknown<IUnknown> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualGUID(iid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Unknown::QueryInterface(iid, out);
  }
};

// Holds one reference to each item and releases them all in its destructor. GetValueAtIndex adds a
// reference for the caller, and an index past the end gives E_INVALIDARG.
struct PostedObjects : Unknown<ICoreWebView2ObjectCollectionView> {
  std::vector<IUnknown*> items;
  ~PostedObjects() override {
    for (auto* i : items) i->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* n) override { return *n = static_cast<UINT32>(items.size()), S_OK; }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** out) override {
    if (i >= items.size()) return E_INVALIDARG;
    items[i]->AddRef();
    *out = items[i];
    return S_OK;
  }
};

struct MessageArgs : Unknown<ICoreWebView2WebMessageReceivedEventArgs2> {
  std::wstring text;
  bool as_json = false;           // posted as an object, not as text
  bool has_objects_api = true;    // false: a runtime before posted objects
  // An owned reference, released in the destructor; null when the message has no objects API.
  PostedObjects* objects = nullptr;
  ~MessageArgs() override {
    if (objects) objects->Release();
  }
  // Refusing the Args2 id plays an older runtime: the host must then fall back to the base
  // interface, whose id still succeeds through the base QueryInterface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!has_objects_api && IsEqualGUID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs2)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Unknown::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* s) override { return *s = co_text(L"about:blank"), S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* s) override { return *s = co_text(text), S_OK; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* s) override {
    // As WebView2 answers for a message that was not a string.
    if (as_json) return *s = nullptr, E_INVALIDARG;
    return *s = co_text(text), S_OK;
  }
  // Hands out null when no collection was attached, with S_OK.
  HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** out) override {
    if (objects) objects->AddRef();
    *out = objects;
    return S_OK;
  }
};

// The host's handler may call put_Cancel; View::navigate reads cancel once Invoke returns.
struct NavArgs : Unknown<ICoreWebView2NavigationStartingEventArgs> {
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* s) override { return *s = co_text(uri), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* c) override { return *c = cancel, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override { return cancel = c, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) override { return E_NOTIMPL; }
};

struct FailedArgs : Unknown<ICoreWebView2ProcessFailedEventArgs> {
  // Always reports a render process exit.
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* k) override { return *k = kRenderProcessExited, S_OK; }
};

// Accepts a registration without keeping the handler and without filling in the token, so these
// events never fire.
#define NOT_USED_EVENT(name)                                                                        \
  HRESULT STDMETHODCALLTYPE add_##name(IUnknown*, EventRegistrationToken*) override { return S_OK; } \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override { return S_OK; }

// Keeps a reference to the handler most recently registered for each of the four events it
// supports, and releases them in its destructor.
struct View : Unknown<ICoreWebView2> {
  int id;
  ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  ICoreWebView2NavigationCompletedEventHandler* completed = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
  ICoreWebView2ProcessFailedEventHandler* failed = nullptr;
  explicit View(int i) : id(i) {}
  ~View() override {
    for (IUnknown* h : std::initializer_list<IUnknown*>{navigation, completed, messages, failed})
      if (h) h->Release();
  }
  // Prefix for log lines, e.g. "view 3 ".
  std::string who() const { return "view " + std::to_string(id) + " "; }
  // Returns whether the host let the navigation happen.
  bool navigate(const std::wstring& uri) {
    // With no NavigationStarting handler, nothing can cancel, so the navigation counts as allowed.
    if (!navigation) return true;
    // The args start with one reference; the host's handler runs synchronously, and cancel is read
    // before that reference is released.
    auto* args = new NavArgs;
    args->uri = uri;
    navigation->Invoke(this, args);
    bool allowed = !args->cancel;
    args->Release();
    return allowed;
  }

  // Every call makes a new Settings, and the caller takes its only reference.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override { return *s = new Settings(id), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) override { return E_NOTIMPL; }
  // Runs NavigationStarting synchronously, logs the outcome, and only when the navigation is
  // allowed posts the load. The AddRef keeps the view alive until the posted callback releases it,
  // and NavigationCompleted is invoked with null args.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    std::wstring page = html;
    // Reported under an address of the browser's choosing, not about: or data:.
    bool allowed = navigate(L"https://webview.invalid/page");
    // E.g. "view 1 Navigate <html></html>", or "NavigateRefused ..." when the host cancelled.
    note(who() + (allowed ? "Navigate " : "NavigateRefused ") + narrow(page.c_str()));
    if (allowed) {
      AddRef();
      later([this] {
        note(who() + "Loaded");
        if (completed) completed->Invoke(this, nullptr);
        Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    h->AddRef();
    navigation = h;
    // Each event gets a fixed token (1 navigation, 2 failure, 3 messages, 4 completion). The
    // remove methods ignore the token and keep the handler.
    t->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override { return S_OK; }
  NOT_USED_EVENT(ContentLoading)
  NOT_USED_EVENT(SourceChanged)
  NOT_USED_EVENT(HistoryChanged)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    h->AddRef();
    completed = h;
    t->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { return S_OK; }
  NOT_USED_EVENT(FrameNavigationStarting)
  NOT_USED_EVENT(FrameNavigationCompleted)
  NOT_USED_EVENT(ScriptDialogOpening)
  NOT_USED_EVENT(PermissionRequested)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    h->AddRef();
    failed = h;
    t->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return S_OK; }
  // Logs the script, then completes later on the UI thread with S_OK and a fixed id. The AddRef
  // keeps the handler alive until then.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    note(who() + "AddScript " + narrow(script));
    if (h) {
      h->AddRef();
      later([h] {
        h->Invoke(S_OK, L"script-id");
        h->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return S_OK; }
  // Only logs: the completion handler is never called, so the host gets no script result.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    note(who() + "Execute " + narrow(script));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  // "Post" and "PostString" let tests tell JSON posts from string posts.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    note(who() + "Post " + narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    note(who() + "PostString " + narrow(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    h->AddRef();
    messages = h;
    t->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return S_OK; }
};

// Creates its View with the given id and holds its one reference; get_CoreWebView2 adds one for
// the caller.
struct Controller : Unknown<ICoreWebView2Controller3> {
  View* view;
  explicit Controller(int id) : view(new View(id)) {}
  ~Controller() override { view->Release(); }
  std::string who() const { return view->who(); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  // Logs width x height, e.g. a RECT of 0,0,800,600 gives "Bounds 800x600".
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    note(who() + "Bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  NOT_USED_EVENT(ZoomFactorChanged)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  NOT_USED_EVENT(MoveFocusRequested)
  NOT_USED_EVENT(GotFocus)
  NOT_USED_EVENT(LostFocus)
  NOT_USED_EVENT(AcceleratorKeyPressed)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // Only logs. The controller stays in controllers, so later page actions for this id still reach
  // its view.
  HRESULT STDMETHODCALLTYPE Close() override {
    note(who() + "Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    view->AddRef();
    *v = view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
    char buf[32];
    // Logged as ARGB hex, e.g. opaque black (A=255, R=G=B=0) gives "ff000000".
    snprintf(buf, sizeof(buf), "%02x%02x%02x%02x", c.A, c.R, c.G, c.B);
    note(who() + "Background " + buf);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    char buf[32];
    // Two decimals: 1.5 logs as "Scale 1.50".
    snprintf(buf, sizeof(buf), "%.2f", scale);
    note(who() + "Scale " + buf);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL v) override {
    note(who() + "DetectScale " + (v ? "1" : "0"));
    return S_OK;
  }
  NOT_USED_EVENT(RasterizationScaleChanged)
  HRESULT STDMETHODCALLTYPE get_BoundsMode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(int) override { return E_NOTIMPL; }
};

// Maps each view id to its controller so the test exports can find it. Entries are never removed.
std::map<int, Controller*> controllers;  // UI thread only

// While held, views asked for are made only on release, as a slow browser
// start would; the completions wait here (UI thread only).
std::atomic<bool> hold_views{false};
// Completions deferred while hold_views is set; they run, in request order, once the hold is
// released.
std::vector<std::function<void()>> held_views;

struct Environment : Unknown<ICoreWebView2Environment> {
  // Ids count up from 1 in the order views are requested.
  int next = 1;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    // The parent window's title, truncated to 127 characters, appears in the log as "For <title>".
    wchar_t title[128] = {};
    GetWindowTextW(parent, title, 128);
    // The id is fixed at request time, not at completion, so held views keep the ids of their
    // request order.
    int id = next++;
    note("view " + std::to_string(id) + " For " + narrow(title));
    h->AddRef();
    auto complete = [h, id] {
      auto* c = new Controller(id);
      controllers[id] = c;
      h->Invoke(S_OK, c);
      h->Release();
    };
    // hold_views is atomic because the test thread sets it; held_views itself is touched only here
    // and on the UI thread.
    if (hold_views) held_views.push_back(complete);
    else later(complete);
    return S_OK;
  }
};

// Whatever thread calls this becomes the UI thread: the message-only window is created on it.
// Registering the class a second time fails because it already exists, which is ignored. The
// environment is delivered only once that thread pumps messages.
void start(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"FakeBrowser";
  RegisterClassW(&wc);
  ui_window = CreateWindowExW(0, L"FakeBrowser", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  h->AddRef();
  later([h] {
    auto* env = new Environment;
    h->Invoke(S_OK, env);
    // Drops the creator's reference after Invoke, so the handler must AddRef the environment to
    // keep it.
    env->Release();
    h->Release();
  });
}

}  // namespace fake_browser

using namespace fake_browser;

// The log so far, one call per line; returns the length needed.
extern "C" __declspec(dllexport) int fake_browser_log(char* buffer, int size) {
  // Builds the whole text under the lock, then copies it out without holding the lock.
  std::string all;
  {
    std::lock_guard lock(log_mu);
    for (const auto& l : log_lines) all += l + "\n";
  }
  if (buffer && size > 0) {
    // Copies at most size-1 chars and always terminates the buffer. The return value is the full
    // length plus one, so a caller can retry with a bigger buffer: a 10-char log with size 4
    // copies 3 chars and returns 11.
    int n = static_cast<int>(all.size()) < size - 1 ? static_cast<int>(all.size()) : size - 1;
    memcpy(buffer, all.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(all.size()) + 1;
}

// The page of `view` posts `text` (as the shim's postMessage of a string).
extern "C" __declspec(dllexport) void fake_browser_page_posts(int view, const wchar_t* text) {
  // Copied now because the caller's pointer need not live until the UI thread runs the post.
  std::wstring copy = text;
  later([view, copy] {
    auto it = controllers.find(view);
    // A post to an unknown view, or to one with no message handler, is dropped silently.
    if (it == controllers.end() || !it->second->view->messages) return;
    auto* args = new MessageArgs;
    args->text = copy;
    it->second->view->messages->Invoke(it->second->view, args);
    args->Release();
  });
}

// The page of `view` posts `json` as an object (not as text), with objects
// beside it: `objects` lists them separated by '|', a path for a File and "*"
// for an object that is no file; "" posts none, and null plays a runtime that
// cannot post objects at all.
extern "C" __declspec(dllexport) void fake_browser_page_posts_objects(int view, const wchar_t* json,
                                                                      const wchar_t* objects) {
  std::wstring text = json;
  // A null list plays a runtime with no objects API; "" still has the API but posts none.
  bool api = objects != nullptr;
  std::vector<std::wstring> listed;
  // Splits on '|': "a|*|b" gives "a", "*", "b", and "a|" gives "a" and "", where the empty item
  // becomes a File with an empty path.
  if (objects && *objects) {
    std::wstring all = objects;
    std::size_t start = 0;
    for (;;) {
      std::size_t bar = all.find(L'|', start);
      listed.push_back(all.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
      if (bar == std::wstring::npos) break;
      start = bar + 1;
    }
  }
  // Captured by value, so nothing from the caller's strings is used after this call returns.
  later([view, text, api, listed] {
    auto it = controllers.find(view);
    if (it == controllers.end() || !it->second->view->messages) return;
    auto* args = new MessageArgs;
    args->text = text;
    args->as_json = true;
    args->has_objects_api = api;
    // Each "*" item becomes a non-file object; every other item becomes a File with that path.
    if (api) {
      args->objects = new PostedObjects;
      for (const auto& item : listed) {
        if (item == L"*") {
          args->objects->items.push_back(new PostedOther);
        } else {
          auto* file = new PostedFile;
          file->path = item;
          args->objects->items.push_back(file);
        }
      }
    }
    it->second->view->messages->Invoke(it->second->view, args);
    args->Release();
  });
}

// Holds view creation (1) until released (0), when the held views are made.
extern "C" __declspec(dllexport) void fake_browser_hold_views(int hold) {
  // Only release posts work: holding just sets the flag.
  hold_views = hold != 0;
  if (hold) return;
  later([] {
    // The vector is moved out first and then cleared, since a moved-from vector's contents are
    // unspecified; completions then run in request order.
    auto held = std::move(held_views);
    held_views.clear();
    for (auto& complete : held) complete();
  });
}

// Something in the page of `view` tries to go to `uri`.
extern "C" __declspec(dllexport) void fake_browser_page_navigates(int view, const wchar_t* uri) {
  std::wstring copy = uri;
  later([view, copy] {
    auto it = controllers.find(view);
    if (it == controllers.end()) return;
    // Logs e.g. "view 2 WentTo <uri>", or "Refused" when the host's NavigationStarting handler
    // cancelled.
    note(it->second->who() + (it->second->view->navigate(copy) ? "WentTo " : "Refused ") + narrow(copy.c_str()));
  });
}

// The page process of `view` dies.
extern "C" __declspec(dllexport) void fake_browser_page_crashes(int view) {
  later([view] {
    auto it = controllers.find(view);
    // A crash on an unknown view, or on one with no failure handler, does nothing.
    if (it == controllers.end() || !it->second->view->failed) return;
    auto* args = new FailedArgs;
    it->second->view->failed->Invoke(it->second->view, args);
    args->Release();
  });
}
