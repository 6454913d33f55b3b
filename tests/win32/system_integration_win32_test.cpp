// The desktop services of the main window on Windows, against the real
// registry, the wallpaper setting, the shell's associations and real windows
// of a throw-away Wine session.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "platform/win32/system_integration_win32.h"
#include "platform/win32/wide_text.h"
#include "opened_window.h"
#include "test_windows.h"
#if QUILLET_HAS_IMAGE_CODEC
#include "icons/image_codec.h"
#include "icons/rgba_image.h"
#endif

namespace quillet {
namespace {

using quillet::testing::TempDir;
using win32::narrow;
using win32::widen;

// ---- the start-up command ---------------------------------------------------

std::vector<std::wstring> parse_command_line(const std::string& line) {
  // The line is split by the system's own parser, so each case checks what Windows will actually
  // read back and not only the exact text. If the parse fails and returns null, argc counts as 0
  // and the vector comes back empty.
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(widen(line).c_str(), &argc);
  std::vector<std::wstring> out(argv, argv + (argv ? argc : 0));
  // The argument array is one block that the caller must free. It is released only after its
  // strings have been copied into the vector.
  LocalFree(argv);
  return out;
}

// One table row: a label for failure messages, the program path as passed in, its arguments, and
// the exact command line expected.
struct CommandCase {
  const char* what;
  std::string program;
  std::vector<std::string> args;
  std::string expected;
};

TEST(RunCommandLine, QuotesTheProgramAndOnlyArgumentsThatNeedIt) {
  const CommandCase cases[] = {
      {"installed program", "C:\\Program Files\\Quillet\\quillet.exe", {"--background"},
       "\"C:\\Program Files\\Quillet\\quillet.exe\" --background"},
      // The program's folder and name are joined with a forward slash.
      {"mixed separators", "C:\\Program Files\\Quillet/quillet.exe", {"--background"},
       "\"C:\\Program Files\\Quillet\\quillet.exe\" --background"},
      {"no space still quoted", "C:\\Tools\\quillet.exe", {"--background"}, "\"C:\\Tools\\quillet.exe\" --background"},
      {"Chinese folder", "D:\\桌面工具\\quillet.exe", {"--background"}, "\"D:\\桌面工具\\quillet.exe\" --background"},
      {"no arguments", "C:\\q.exe", {}, "\"C:\\q.exe\""},
      {"argument with a space and a trailing backslash", "C:\\q.exe", {"--data-dir", "C:\\My Data\\"},
       "\"C:\\q.exe\" --data-dir \"C:\\My Data\\\\\""},
      {"argument with quotes", "C:\\q.exe", {"say \"hi\""}, "\"C:\\q.exe\" \"say \\\"hi\\\"\""},
      {"backslashes before a quote", "C:\\q.exe", {"a\\\"b"}, "\"C:\\q.exe\" \"a\\\\\\\"b\""},
      {"empty argument", "C:\\q.exe", {""}, "\"C:\\q.exe\" \"\""},
  };
  for (const auto& c : cases) {
    std::string line = win32::run_command_line(c.program, c.args);
    EXPECT_EQ(line, c.expected) << c.what;
    // Windows must read back exactly the program and the arguments.
    std::vector<std::wstring> parsed = parse_command_line(line);
    // This is an ASSERT and not an EXPECT because the indexing of parsed below depends on the
    // count being right.
    ASSERT_EQ(parsed.size(), c.args.size() + 1) << c.what;
    // The program reads back with backslashes only. In the mixed-separators row, C:\Program
    // Files\Quillet/quillet.exe is expected as ...\Quillet\quillet.exe.
    std::string program = c.program;
    for (char& ch : program)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(narrow(parsed[0]), program) << c.what;
    for (std::size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(narrow(parsed[i + 1]), c.args[i]) << c.what;
  }
}

// ---- the Run value ------------------------------------------------------------

std::optional<std::wstring> run_value(const wchar_t* name) {
  // The first call passes no buffer, so it only asks for the type and the byte size. An absent
  // value or key gives nullopt.
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, win32::kRunKey, name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // A wrong type is recorded as a failure, but reading still goes on so the data can be compared
  // too.
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << narrow(name);
  // size is in bytes and includes the terminator. The extra wide character is spare room; for
  // example, 10 bytes gives 6 wide characters.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  // The second call needs size set to the buffer's real byte capacity, not the size reported by
  // the first call.
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, win32::kRunKey, name, RRF_RT_REG_SZ, nullptr, buf.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // Cut at the first NUL, so trailing zeros in the buffer take no part in the comparison.
  buf.resize(std::wcslen(buf.c_str()));
  return buf;
}

void write_run_value(const wchar_t* name, const std::wstring& data) {
  // The byte count includes the terminating NUL: (size + 1) * 2 bytes.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, win32::kRunKey, name, REG_SZ, data.c_str(),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

struct RunStep {
  const char* what;
  std::function<void(SystemIntegration&)> act;
  std::optional<std::wstring> expected;  // the Quillet value afterwards; nothing: absent
};

// The steps share one registry and run in order. Each step depends on the state left by the one
// before it.
TEST(Autostart, SetRewriteAndRemoveTheRunValue) {
  Win32SystemIntegration sys;
  // Another program's registration must survive everything we do.
  write_run_value(L"OtherProgram", L"\"C:\\Other\\other.exe\" /tray");
  const RunStep steps[] = {
      {"remove before any registration",
       [](SystemIntegration& s) { s.remove_autostart_entry("Quillet"); }, std::nullopt},
      {"register", [](SystemIntegration& s) { s.set_autostart_entry("Quillet", "C:\\Apps\\Quillet/quillet.exe", {"--background"}); },
       L"\"C:\\Apps\\Quillet\\quillet.exe\" --background"},
      {"the program moved: the value is rewritten",
       [](SystemIntegration& s) { s.set_autostart_entry("Quillet", "D:\\新位置\\quillet.exe", {"--background"}); },
       L"\"D:\\新位置\\quillet.exe\" --background"},
      {"remove", [](SystemIntegration& s) { s.remove_autostart_entry("Quillet"); }, std::nullopt},
      {"remove again", [](SystemIntegration& s) { s.remove_autostart_entry("Quillet"); }, std::nullopt},
  };
  for (const auto& step : steps) {
    EXPECT_NO_THROW(step.act(sys)) << step.what;
    EXPECT_EQ(run_value(L"Quillet"), step.expected) << step.what;
    // After every step the other program's value must still hold exactly its original text.
    EXPECT_EQ(run_value(L"OtherProgram"), std::optional<std::wstring>(L"\"C:\\Other\\other.exe\" /tray")) << step.what;
  }
  // This removes the value the test planted, so later tests start without it.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::kRunKey, L"OtherProgram");
}

TEST(Autostart, WorksWhenTheRunKeyDoesNotExistYet) {
  Win32SystemIntegration sys;
  // A throw-away session: the key can go and is made again below.
  RegDeleteTreeW(HKEY_CURRENT_USER, win32::kRunKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, win32::kRunKey);
  EXPECT_NO_THROW(sys.remove_autostart_entry("Quillet"));
  EXPECT_NO_THROW(sys.set_autostart_entry("Quillet", "C:\\q\\quillet.exe", {"--background"}));
  EXPECT_EQ(run_value(L"Quillet"), std::optional<std::wstring>(L"\"C:\\q\\quillet.exe\" --background"));
  sys.remove_autostart_entry("Quillet");
}

TEST(Autostart, AnEmptyNameIsRefusedRatherThanOverwritingTheKeysDefault) {
  Win32SystemIntegration sys;
  EXPECT_THROW(sys.set_autostart_entry("", "C:\\q.exe", {}), std::runtime_error);
  EXPECT_THROW(sys.remove_autostart_entry(""), std::runtime_error);
  // An empty name addresses the key's default value, which must still be absent after the refused
  // calls.
  EXPECT_EQ(run_value(L""), std::nullopt);
}

// ---- wallpaper and screen ---------------------------------------------------

// A small 24-bit bitmap, the format every Windows reads as a wallpaper.
std::string bmp_bytes(int w, int h) {
  // Each pixel row is padded to a multiple of 4 bytes: w=8 gives 24 bytes, and w=5 gives 15,
  // rounded up to 16.
  int row = (w * 3 + 3) / 4 * 4;
  // 54 bytes is a 14-byte file header followed by a 40-byte info header. For 8x6 the total is 54 +
  // 24*6 = 198.
  std::string out(54 + static_cast<std::size_t>(row) * h, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  out[0] = 'B';
  out[1] = 'M';
  // These are the file size, the pixel-data offset and the info header's size. A positive height
  // means rows run bottom-up. Compression stays zero, which means uncompressed.
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  out[26] = 1;
  out[28] = 24;
  // Every pixel byte is 0x80, so the picture is a plain grey.
  for (std::size_t i = 54; i < out.size(); ++i) out[i] = static_cast<char>(0x80);
  return out;
}

std::wstring current_wallpaper() {
  // The buffer starts zeroed, so if nothing is written into it the result is an empty string.
  std::wstring buf(1024, L'\0');
  SystemParametersInfoW(SPI_GETDESKWALLPAPER, static_cast<UINT>(buf.size()), buf.data(), 0);
  buf.resize(std::wcslen(buf.c_str()));
  return buf;
}

TEST(Wallpaper, ReportsThePictureTheDesktopShowsAndNothingWithoutOne) {
  Win32SystemIntegration sys;
  // The desktop's current picture is saved here and put back at the end, so the session is left as
  // it was found.
  const std::wstring before = current_wallpaper();
  TempDir dir;
  // The second name has Chinese characters and a blank, which tests the wide-path handling.
  const std::string names[] = {"wall.bmp", "我的 桌布.bmp"};
  for (const auto& name : names) {
    // The name is widened first, so the path is built from UTF-16 and not through the narrow code
    // page.
    std::filesystem::path file = std::filesystem::path(dir.str()) / std::filesystem::path(widen(name));
    { std::ofstream(file, std::ios::binary) << bmp_bytes(8, 6); }
    std::wstring wide = file.wstring();
    // The inner block above has already closed the stream, so the file is complete before it
    // becomes the wallpaper.
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, wide.data(), 0)) << name;
    EXPECT_EQ(sys.wallpaper_path(), narrow(wide)) << name;
  }
  // An empty string clears the wallpaper. It is a writable array because the call takes a
  // non-const pointer.
  wchar_t none[] = L"";
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, none, 0));
  EXPECT_EQ(sys.wallpaper_path(), "");
  std::wstring restore = before;
  SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, restore.data(), 0);
}

TEST(Screen, IsThePrimaryMonitorsSize) {
  Win32SystemIntegration sys;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  // The primary monitor's top-left corner is the point (0,0), so the monitor containing that point
  // is the primary one.
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi));
  ScreenSize s = sys.screen_size();
  EXPECT_GT(s.w, 0);
  EXPECT_GT(s.h, 0);
  EXPECT_EQ(s.w, mi.rcMonitor.right - mi.rcMonitor.left);
  EXPECT_EQ(s.h, mi.rcMonitor.bottom - mi.rcMonitor.top);
}

TEST(ShrinkToJpeg, AFileThatIsNoPictureIsAnErrorNamingIt) {
  Win32SystemIntegration sys;
  TempDir dir;
  dir.write("notes.txt", "not a picture");
  // Two failures are tested: a file that does not exist, and a file that exists but is text.
  for (const std::string& path : {dir.file("missing.png"), dir.file("notes.txt")}) {
    try {
      sys.shrink_to_jpeg(path, 1920, 1080, 82);
      // This is reached only if no exception was thrown.
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(ShrinkToJpeg, FitsThePictureKeepingItsShapeAndNeverEnlarges) {
#if QUILLET_HAS_IMAGE_CODEC
  struct Case {
    int w, h, max_w, max_h, out_w, out_h;
    bool jpeg;  // JPEGs are decoded scaled down where the decoder can
  };
  // Scale is the smaller of the two ratios, capped at 1. For 2000x1500 into 960x540 that is
  // min(0.48, 0.36) = 0.36, giving 720x540. For 3000x1000 it is min(0.32, 0.54), giving 960x320.
  const Case cases[] = {
      {2000, 1500, 960, 540, 720, 540, false},  // limited by the height
      {3000, 1000, 960, 540, 960, 320, false},  // limited by the width
      {800, 600, 1920, 1080, 800, 600, false},  // fits: unchanged
      {2000, 1500, 960, 540, 720, 540, true},   // decoded at half, then shrunk
      {1920, 1080, 960, 540, 960, 540, true},   // decoded at half: done
  };
  Win32SystemIntegration sys;
  TempDir dir;
  for (const auto& c : cases) {
    icons::RgbaImage img(c.w, c.h);
    // Half-transparent red: the JPEG keeps the colour, not a blend with black.
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
      img.pixels[i] = 200;
      img.pixels[i + 3] = 128;
    }
    const std::string name = c.jpeg ? "wall.jpg" : "wall.png";
    const std::string path = dir.file(name);
    dir.write(name, c.jpeg ? icons::encode_jpeg(img, 95) : icons::encode_png(img));
    std::string jpeg = sys.shrink_to_jpeg(path, c.max_w, c.max_h, 82);
    ASSERT_GE(jpeg.size(), 3u);
    // A JPEG begins with the start-of-image marker FF D8, followed by the next marker's FF.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    icons::RgbaImage back = icons::decode_image(jpeg);
    EXPECT_EQ(back.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(back.height, c.out_h) << c.w << "x" << c.h;
    const std::uint8_t* mid = back.at(back.width / 2, back.height / 2);
    // Red must stay near 200. A blend with black at alpha 128 would give about 100.
    EXPECT_NEAR(mid[0], 200, 8);
    EXPECT_NEAR(mid[1], 0, 8);
    // JPEG stores no alpha, so the decoded picture is fully opaque.
    EXPECT_EQ(mid[3], 255);
  }
#else
  GTEST_SKIP() << "this build has no Windows picture codecs yet";
#endif
}

// ---- the shell's default action ------------------------------------------------

TEST(OpenWithDefault, OpensFilesAndFoldersAsADoubleClickWould) {
  Win32SystemIntegration sys;
  TempDir dir;
  dir.write("read me quillet.txt", "hello");
  std::string folder_slashes = dir.str();
  for (char& c : folder_slashes)
    if (c == '\\') c = '/';
  // Explorer is expected to title its window with the folder's own last name.
  const std::wstring folder_name = std::filesystem::path(dir.str()).filename().wstring();
  struct Case {
    const char* what;
    std::string target;
    const wchar_t* window_class;
    std::wstring title;
  };
  const Case cases[] = {
      {"text file", dir.file("read me quillet.txt"), L"Notepad", L"read me quillet"},
      // The data folder's setting is written with forward slashes.
      {"folder written with slashes", folder_slashes, L"ExplorerWClass", folder_name},
  };
  for (const auto& c : cases) {
    ASSERT_NO_THROW(sys.open_with_default(c.target)) << c.what;
    // The case fails if no window of the expected class and title appears within the wait.
    HWND opened = quillet::testing::wait_for_window(c.window_class, c.title, 20000);
    ASSERT_NE(opened, nullptr) << c.what << ": nothing showed " << c.target;
    // Each opened window is closed so that it cannot match a later case.
    quillet::testing::close_window(opened);
  }
}

TEST(OpenWithDefault, FailuresAreErrorsInTheSystemsWords) {
  Win32SystemIntegration sys;
  TempDir dir;
  // The two failures are a missing file and a URL scheme that no program handles.
  const std::string targets[] = {dir.file("no such file.txt"), "quillet-no-such-scheme:whatever"};
  for (const auto& target : targets) {
    try {
      sys.open_with_default(target);
      ADD_FAILURE() << "no error for " << target;
    } catch (const std::runtime_error& e) {
      std::string text = e.what();
      EXPECT_NE(text.find(target), std::string::npos) << text;
      // The message must be more than the target plus 12 characters, so it carries a reason
      // besides the path.
      EXPECT_GT(text.size(), target.size() + 12) << "no reason given: " << text;
    }
  }
}

// ---- dark title bar -------------------------------------------------------------

TEST(DarkTitleBar, AsksWithoutHarmForLiveGoneAndNoWindows) {
  Win32SystemIntegration sys;
  win32::Window live(CreateWindowExW(0, L"STATIC", L"Quillet dark", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                                     200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(live);
  // This window is created and destroyed at once, so its handle no longer names a window.
  HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  DestroyWindow(gone);
  // All three handles are tried: a live window, a destroyed one and null.
  for (HWND h : {live.get(), gone, static_cast<HWND>(nullptr)})
    EXPECT_NO_THROW(sys.request_dark_title_bar(static_cast<NativeHandle>(reinterpret_cast<std::intptr_t>(h))));
  // The request must leave the live window existing and visible.
  EXPECT_TRUE(IsWindow(live.get()));
  EXPECT_TRUE(IsWindowVisible(live.get()));
}

}  // namespace
}  // namespace quillet
