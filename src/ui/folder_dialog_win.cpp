// The system's folder dialog (IFileOpenDialog in folder mode), owned by a hidden top-most
// window so that it comes up above every other window.
#include <windows.h>
#include <shobjidl.h>

#include "platform/wide.h"
#include "ui/folder_dialog.h"

namespace dabori::ui {

namespace {

// Releases a COM interface on every way out of a scope; p stays open so that its address can serve
// as an output argument.
template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

HWND hidden_topmost_owner() {
  return CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

std::optional<std::string> show_dialog(const std::string& title, const std::string& initial) {
  Released<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p)))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's default options are read first so that the new flags add to them.
  dialog.p->GetOptions(&options);
  dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog.p->SetTitle(to_wide(title).c_str());
  if (!initial.empty()) {
    Released<IShellItem> start;
    // If the folder cannot be resolved, the dialog opens at its own choice.
    if (SUCCEEDED(SHCreateItemFromParsingName(to_wide(initial).c_str(), nullptr, IID_PPV_ARGS(&start.p)))) {
      dialog.p->SetFolder(start.p);
    }
  }
  HWND owner = hidden_topmost_owner();
  // Show blocks until the dialog ends, so the owner can go right after it.
  const HRESULT shown = dialog.p->Show(owner);
  if (owner) DestroyWindow(owner);
  if (FAILED(shown)) return std::nullopt;  // cancelled, among others

  Released<IShellItem> item;
  if (FAILED(dialog.p->GetResult(&item.p))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  std::string chosen = from_wide(path);
  // The shell allocated the path, and the caller has to free it.
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace

std::optional<std::string> choose_folder(const std::string& title, const std::string& initial) {
  // Only a successful call, S_FALSE included, may be balanced by CoUninitialize. The dialog work
  // sits in show_dialog so that its interfaces are released before that.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::optional<std::string> chosen = show_dialog(title, initial);
  if (SUCCEEDED(com)) CoUninitialize();
  return chosen;
}

}  // namespace dabori::ui
