/*
 * Shows the shell's open dialog for files or a folder on a new thread set up as a single-threaded
 * apartment, then joins it, so the caller blocks until the user is done. The thread reports back
 * through `chosen` and `failure`, both captured by reference. The failure is rethrown only after
 * the join, on the caller's thread. A cancel leaves `chosen` as nullopt.
 */
#include "platform/win32/file_dialog_win32.h"

#include <shobjidl.h>

#include <stdexcept>
#include <thread>

#include "platform/win32/com_support.h"
#include "platform/win32/webview_win32.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

std::optional<std::vector<std::string>> show_file_dialog(HWND owner, DialogKind kind, bool allow_multiple,
                                                         const std::vector<std::string>& file_types) {
  // The dialog gets a thread of its own in a single-threaded apartment, as it
  // requires; the calling worker waits for it, the UI thread never does.
  std::optional<std::vector<std::string>> chosen;
  // An exception leaving the thread's lambda would end the program, so only its message is carried
  // out here.
  std::string failure;
  std::thread([&] {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
      ComPtr<IFileOpenDialog> dialog;
      HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(dialog.put()));
      if (FAILED(hr)) throw std::runtime_error("the file dialog is not available: " + error_text(hr));
      FILEOPENDIALOGOPTIONS flags = 0;
      // The result is not checked: if GetOptions fails, flags stays 0 and only the flags added
      // below apply.
      dialog->GetOptions(&flags);
      flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
      if (kind == DialogKind::folder) flags |= FOS_PICKFOLDERS;
      else flags |= FOS_FILEMUSTEXIST;
      if (allow_multiple) flags |= FOS_ALLOWMULTISELECT;
      dialog->SetOptions(flags);
      if (kind == DialogKind::open_file) {
        auto filters = dialog_filters(file_types);
        // Each spec points into the strings of `filters`, so `filters` must stay alive until
        // SetFileTypes has run.
        std::vector<COMDLG_FILTERSPEC> types;
        for (const auto& f : filters) types.push_back({f.name.c_str(), f.patterns.c_str()});
        if (!types.empty()) dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
      }
      hr = dialog->Show(owner);
      // Cancel returns before chosen.emplace(), which gives nullopt, whereas a shown dialog whose
      // items all fail yields an empty vector.
      if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return;
      if (FAILED(hr)) throw std::runtime_error("the file dialog failed: " + error_text(hr));
      ComPtr<IShellItemArray> items;
      if (FAILED(dialog->GetResults(items.put())) || !items) throw std::runtime_error("the file dialog gave no files");
      DWORD count = 0;
      items->GetCount(&count);
      chosen.emplace();
      for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        // An item that cannot be read, or that has no file-system path, is skipped without an
        // error.
        if (FAILED(items->GetItemAt(i, item.put())) || !item) continue;
        CoTaskText path;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) && path.p)
          chosen->push_back(narrow(path.p));
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (SUCCEEDED(init)) CoUninitialize();
  }).join();
  if (!failure.empty()) throw std::runtime_error(failure);
  return chosen;
}

}  // namespace quillet::win32
