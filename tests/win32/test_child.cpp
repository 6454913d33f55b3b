// A child program for the process runner's tests. Its first argument says
// what to do:
//   args ...          print each further argument, as the system splits the
//                     command line, in UTF-8, each ended by a NUL
//   show              print how the window was asked to show: "<uses flag> <state>"
//   echo              copy standard input to standard output
//   flood N           write N bytes to standard output and to standard error
//                     at once, then exit 0
//   exit N            exit with code N
//   sleep             wait forever
//   grandchild        start `sleep` as a child of its own, print that child's
//                     process id, then wait forever
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void write_all(HANDLE h, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD n = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(left), &n, nullptr)) return;
    p += n;
    left -= n;
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  const std::wstring mode = argv[1];
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  if (mode == L"args") {
    std::string text;
    for (int i = 2; i < argc; ++i) text += utf8(argv[i]) + std::string(1, '\0');
    write_all(out, text);
    return 0;
  }
  if (mode == L"show") {
    STARTUPINFOW si{};
    GetStartupInfoW(&si);
    write_all(out, std::to_string((si.dwFlags & STARTF_USESHOWWINDOW) ? 1 : 0) + " " + std::to_string(si.wShowWindow));
    return 0;
  }
  if (mode == L"echo") {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
      write_all(out, std::string(buf, n));
    return 0;
  }
  if (mode == L"flood" && argc > 2) {
    std::size_t n = static_cast<std::size_t>(_wtoi(argv[2]));
    // Both at once: a parent reading one pipe after the other would stall.
    std::thread e([&] { write_all(err, std::string(n, 'e')); });
    write_all(out, std::string(n, 'o'));
    e.join();
    return 0;
  }
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"grandchild") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
      return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    write_all(out, std::to_string(pi.dwProcessId) + "\n");
    Sleep(INFINITE);
    return 0;
  }
  return 2;
}
