// The shell-operations library on Windows: file lists on the clipboard in the
// shell's own format (CF_HDROP plus "Preferred DropEffect"), the Recycle Bin
// through SHFileOperationW, and the shell's Properties dialog.
//
// Every call runs on the caller's thread. The clipboard is opened on behalf of
// a hidden window whose own thread pumps messages: whoever empties the
// clipboard next sends its owner WM_DESTROYCLIPBOARD and waits for the answer,
// so an owner that never pumps would stall every other program's copy.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/clipboard_blocks.h"
#include "platform/shell_ops.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/shell_ops_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet {

namespace {

using win32::GlobalMemory;
using win32::narrow;
using win32::widen;

constexpr UINT kOpenAttempts = 5;
constexpr DWORD kOpenRetryMs = 20;
constexpr const wchar_t* kDropEffectFormat = L"Preferred DropEffect";

// The clipboard's owner: a message-only window on a thread of its own that
// does nothing but answer the clipboard's messages.
class ClipboardOwner {
 public:
  // Without the thread (no resources left to start one) the clipboard is
  // opened without an owner, which the system accepts as well.
  ClipboardOwner() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      log_line(std::string("[fence] the clipboard is used without an owner window: ") + e.what());
      return;
    } catch (...) {
      log_line("[fence] the clipboard is used without an owner window");
      return;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return started_; });
  }
  ~ClipboardOwner() {
    if (thread_id_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    if (thread_.joinable()) thread_.join();
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  HWND hwnd() const { return hwnd_; }

 private:
  static const wchar_t* window_class() {
    static const wchar_t* name = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"QuilletClipboardOwner";
      RegisterClassW(&wc);  // already registered by an earlier object: fine
      return wc.lpszClassName;
    }();
    return name;
  }

  void run() {
    HWND hwnd = CreateWindowExW(0, window_class(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    MSG msg;
    // Makes sure the thread has a message queue before anyone posts to it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    {
      std::lock_guard lock(mu_);
      hwnd_ = hwnd;
      thread_id_ = GetCurrentThreadId();
      started_ = true;
    }
    cv_.notify_all();
    if (!hwnd) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DestroyWindow(hwnd);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
  std::thread thread_;
};

// The clipboard held open by this thread; closed on every way out.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND owner) {
    for (UINT attempt = 0; attempt < kOpenAttempts; ++attempt) {
      if (OpenClipboard(owner)) {
        open_ = true;
        return;
      }
      Sleep(kOpenRetryMs);
    }
  }
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

  bool is_open() const { return open_; }

 private:
  bool open_ = false;
};

// Movable, zero-filled global memory holding `data`; empty on failure.
GlobalMemory alloc_block(const std::string& data) {
  GlobalMemory h(GlobalAlloc(GHND, data.size()));
  if (!h) return {};
  void* p = GlobalLock(h.get());
  if (!p) return {};
  std::memcpy(p, data.data(), data.size());
  GlobalUnlock(h.get());
  return h;
}

// Hands `block` to the clipboard under `format`; the clipboard owns it after
// success, and it is freed here after a failure.
bool put_on_clipboard(UINT format, GlobalMemory block) {
  if (!block || !format) return false;
  if (!SetClipboardData(format, block.get())) return false;
  block.release();
  return true;
}

std::wstring full_path(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (n == 0 || n >= out.size()) return path;
  out.resize(n);
  // "C:\dir\" is the folder C:\dir; only a drive's root keeps its separator.
  while (out.size() > 3 && out.back() == L'\\' && out[out.size() - 2] != L':') out.pop_back();
  return out;
}

// Whether a file-list block, perhaps from another program, ends inside its
// memory: the list must close with two NUL characters in a row before the
// block ends. DragQueryFileW reads until it finds that end, with no bound of
// its own, so a block lacking it would be read past its end.
bool file_list_is_closed(HANDLE h) {
  const SIZE_T size = GlobalSize(h);
  if (size < sizeof(DROPFILES)) return false;
  const auto* p = static_cast<const BYTE*>(GlobalLock(h));
  if (!p) return false;
  DROPFILES header;
  std::memcpy(&header, p, sizeof header);
  const SIZE_T unit = header.fWide ? 2 : 1;
  bool closed = false;
  if (header.pFiles >= sizeof(DROPFILES)) {
    bool previous_nul = false;
    for (SIZE_T pos = header.pFiles; pos + unit <= size; pos += unit) {
      const bool nul = p[pos] == 0 && (unit == 1 || p[pos + 1] == 0);
      if (nul && previous_nul) {
        closed = true;
        break;
      }
      previous_nul = nul;
    }
  }
  GlobalUnlock(h);
  return closed;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class Win32ShellOps : public ShellOps {
 public:
  bool copy_files(const std::vector<std::string>& paths, bool cut) override {
    try {
      std::vector<std::string> files;
      for (const auto& p : paths) {
        if (!p.empty()) files.push_back(narrow(full_path(widen(p))));
      }
      if (files.empty()) return false;
      const std::string list = clipboard::file_list_block(files);
      const std::string effect = clipboard::drop_effect_block(cut);

      OpenClipboardScope clip(owner_.hwnd());
      if (!clip.is_open()) {
        log_line("[fence] the clipboard stayed busy; nothing was copied");
        return false;
      }
      EmptyClipboard();
      if (!put_on_clipboard(CF_HDROP, alloc_block(list))) return false;
      // The drop effect only tells a paste whether to move; a copy without
      // it still pastes as a copy.
      put_on_clipboard(RegisterClipboardFormatW(kDropEffectFormat), alloc_block(effect));
      return true;
    } catch (const std::exception& e) {
      log_line(std::string("[fence] copy to clipboard failed: ") + e.what());
      return false;
    } catch (...) {
      log_line("[fence] copy to clipboard failed");
      return false;
    }
  }

  std::pair<std::vector<std::string>, bool> paste_files() override {
    try {
      OpenClipboardScope clip(owner_.hwnd());
      if (!clip.is_open()) return {{}, false};
      std::vector<std::string> files;
      HANDLE h = GetClipboardData(CF_HDROP);
      if (h && file_list_is_closed(h)) {
        HDROP drop = static_cast<HDROP>(h);
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
          // Sized to the name, so a long path is never cut into another one.
          const UINT len = DragQueryFileW(drop, i, nullptr, 0);
          if (len == 0) continue;
          std::wstring name(len + 1, L'\0');
          const UINT got = DragQueryFileW(drop, i, name.data(), len + 1);
          name.resize(got);
          if (!name.empty()) files.push_back(narrow(name));
        }
      }
      const UINT format = RegisterClipboardFormatW(kDropEffectFormat);
      HANDLE he = format ? GetClipboardData(format) : nullptr;
      if (!he) return {files, false};
      const void* p = GlobalLock(he);
      if (!p) return {files, false};
      // Another program's block may be shorter than the value it should hold.
      const std::size_t size = std::min<std::size_t>(GlobalSize(he), 4);
      std::string block(static_cast<const char*>(p), size);
      GlobalUnlock(he);
      return {files, clipboard::drop_effect_is_cut(block)};
    } catch (const std::exception& e) {
      log_line(std::string("[fence] paste from the clipboard failed: ") + e.what());
      return {{}, false};
    } catch (...) {
      log_line("[fence] paste from the clipboard failed");
      return {{}, false};
    }
  }

  bool delete_to_recycle(const std::vector<std::string>& paths) override {
    try {
      std::wstring from;
      for (const auto& p : paths) {
        if (p.empty()) continue;
        std::wstring abs = full_path(widen(p));
        if (!exists(abs)) continue;
        from += abs;
        from.push_back(L'\0');
      }
      if (from.empty()) return false;
      from.push_back(L'\0');
      win32::ComScope com;
      SHFILEOPSTRUCTW op{};
      op.hwnd = nullptr;
      op.wFunc = FO_DELETE;
      op.pFrom = from.c_str();
      op.pTo = nullptr;
      // Undo through the Recycle Bin, no error boxes; the shell's own
      // confirmation stays, it is the user's last chance to keep the files.
      op.fFlags = FOF_ALLOWUNDO | FOF_NOERRORUI;
      const int r = SHFileOperationW(&op);
      return r == 0 && !op.fAnyOperationsAborted;
    } catch (const std::exception& e) {
      log_line(std::string("[fence] cannot move to the Recycle Bin: ") + e.what());
      return false;
    } catch (...) {
      log_line("[fence] cannot move to the Recycle Bin");
      return false;
    }
  }

  bool show_properties(const std::string& path) override {
    try {
      win32::ComScope com;
      const std::wstring abs = full_path(widen(path));
      return SHObjectProperties(nullptr, SHOP_FILEPATH, abs.c_str(), nullptr) != FALSE;
    } catch (const std::exception& e) {
      log_line("[fence] cannot show the properties of " + path + ": " + e.what());
      return false;
    } catch (...) {
      log_line("[fence] cannot show the properties of " + path);
      return false;
    }
  }

 private:
  ClipboardOwner owner_;
};

}  // namespace

std::unique_ptr<ShellOps> make_win32_shell_ops() { return std::make_unique<Win32ShellOps>(); }

}  // namespace quillet
