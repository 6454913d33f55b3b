// Finding the WebView2 runtime through the registry keys its installer writes,
// against keys this test writes itself in each place the runtime may use.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/webview2_runtime.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {
namespace {

// Versions as the installer may leave them.
TEST(ParseRuntimeVersion, AcceptsFourNumbersOnly) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"120.0.2210.91", true},
      {"1.0.0.0", true},
      {"0.0.0.1", true},
      {"0.0.0.0", false},  // what uninstalling leaves behind
      {"", false},
      {"120.0.2210", false},
      {"120.0.2210.91.5", false},
      {"120..2210.91", false},
      {"120.0.2210.91 ", false},
      {" 120.0.2210.91", false},
      {"v120.0.2210.91", false},
      {"120.0.-1.91", false},
      {"99999999999.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_runtime_version(c.text).has_value(), c.valid) << '"' << c.text << '"';
  EXPECT_EQ(parse_runtime_version("120.0.2210.91"), (std::array<unsigned, 4>{120, 0, 2210, 91}));
}

// What one place held before the test, put back afterwards.
struct SavedPlace {
  RuntimeRegistryPlace place;
  bool existed = false;
  std::optional<std::wstring> pv;
};

class RuntimeRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& place : runtime_registry_places()) {
      SavedPlace saved{place, false, std::nullopt};
      HKEY key = nullptr;
      if (RegOpenKeyExW(place.root, kWebView2ClientKey, 0, KEY_READ | place.view, &key) == ERROR_SUCCESS) {
        saved.existed = true;
        // The buffer holds 256 wide characters; `bytes` goes in as its size in bytes and comes
        // back as the size of the stored value.
        wchar_t buf[256];
        DWORD bytes = sizeof(buf), type = 0;
        if (RegQueryValueExW(key, L"pv", nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) == ERROR_SUCCESS &&
            type == REG_SZ)
          saved.pv = std::wstring(buf, bytes / sizeof(wchar_t)).c_str();
        // A place counts as existing even when its pv is missing or is not `REG_SZ`; TearDown then
        // puts back an empty key.
        RegCloseKey(key);
      }
      saved_.push_back(saved);
      // The place is emptied only after it is saved, so each test starts with no client key in any
      // place.
      clear(place);
    }
  }
  // Every place is cleared first, so keys a test wrote are removed, and only places that existed
  // before are recreated.
  void TearDown() override {
    for (const auto& s : saved_) {
      clear(s.place);
      if (s.existed) {
        HKEY key = create(s.place);
        if (s.pv) set_text(key, *s.pv);
        RegCloseKey(key);
      }
    }
  }

  // Opens the key if it is there and creates it otherwise. `EXPECT` rather than `ASSERT` lets the
  // caller go on, so a failed create returns a null key.
  static HKEY create(const RuntimeRegistryPlace& place) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(place.root, kWebView2ClientKey, 0, nullptr, 0, KEY_WRITE | place.view, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS)
        << place.label;
    return key;
  }
  static void set_text(HKEY key, const std::wstring& value) {
    RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  // Deletes the key only in this place's registry view; the result is not checked, so clearing a
  // place that holds nothing is harmless.
  static void clear(const RuntimeRegistryPlace& place) { RegDeleteKeyExW(place.root, kWebView2ClientKey, place.view, 0); }

  // Looks a place up by its label; a label no place has throws, which ends the test.
  static const RuntimeRegistryPlace& place(const std::string& label) {
    for (const auto& p : runtime_registry_places())
      if (label == p.label) return p;
    throw std::runtime_error("no place " + label);
  }

  // Holds one entry per place, in the order `runtime_registry_places()` gives them.
  std::vector<SavedPlace> saved_;
};

// One value written in one place: a key with no pv, a pv of the wrong type,
// or a text pv.
struct Entry {
  const char* place;
  const wchar_t* pv;  // null: the key exists without a pv
  // Any other type is written as the raw characters of `pv`.
  DWORD type = REG_SZ;
};

TEST_F(RuntimeRegistry, FindsTheFirstUsableVersion) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* found_in;  // null: not installed
    const char* version;
  } cases[] = {
      {"nothing anywhere", {}, nullptr, nullptr},
      {"per machine", {{"HKLM", L"120.0.2210.91"}}, "HKLM", "120.0.2210.91"},
      {"per machine, 32-bit view", {{"HKLM (WOW6432Node)", L"119.0.1.2"}}, "HKLM (WOW6432Node)", "119.0.1.2"},
      {"per user", {{"HKCU", L"118.0.0.5"}}, "HKCU", "118.0.0.5"},
      {"machine before user", {{"HKCU", L"2.0.0.0"}, {"HKLM", L"1.0.0.0"}}, "HKLM", "1.0.0.0"},
      {"uninstalled machine copy, user copy", {{"HKLM", L"0.0.0.0"}, {"HKCU", L"3.0.0.1"}}, "HKCU", "3.0.0.1"},
      {"only an uninstalled copy", {{"HKLM (WOW6432Node)", L"0.0.0.0"}}, nullptr, nullptr},
      {"empty version", {{"HKLM", L""}}, nullptr, nullptr},
      {"malformed version", {{"HKCU", L"beta"}}, nullptr, nullptr},
      {"three parts", {{"HKLM", L"120.0.2210"}}, nullptr, nullptr},
      {"key without pv", {{"HKLM", nullptr}}, nullptr, nullptr},
      {"pv not text", {{"HKCU", L"1.2.3.4", REG_BINARY}}, nullptr, nullptr},
      {"bad machine copy, good 32-bit copy", {{"HKLM", L"x"}, {"HKLM (WOW6432Node)", L"5.6.7.8"}},
       "HKLM (WOW6432Node)", "5.6.7.8"},
  };
  for (const auto& c : cases) {
    // Each case starts from empty places, so keys from the case before cannot affect its result.
    for (const auto& p : runtime_registry_places()) clear(p);
    for (const auto& e : c.entries) {
      HKEY key = create(place(e.place));
      // Text goes through `set_text` with its terminator. Other types get the characters alone,
      // with no terminator, so "pv not text" holds a readable version under the wrong type.
      if (e.pv && e.type == REG_SZ) set_text(key, e.pv);
      else if (e.pv)
        RegSetValueExW(key, L"pv", 0, e.type, reinterpret_cast<const BYTE*>(e.pv),
                       static_cast<DWORD>(wcslen(e.pv) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
    auto found = find_webview2_runtime();
    if (!c.found_in) {
      // When a version turns up unexpectedly, it is printed with the case name.
      EXPECT_FALSE(found) << c.name << ": found " << (found ? found->version : "");
      continue;
    }
    // `ASSERT` stops the remaining cases, since the next lines would dereference an empty result.
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->found_in, c.found_in) << c.name;
    EXPECT_EQ(found->version, c.version) << c.name;
  }
}

// The 32-bit view is a place of its own, not the 64-bit key seen twice.
TEST_F(RuntimeRegistry, TheWow64ViewsAreSeparate) {
  // Only the 32-bit view gets a key here, since SetUp cleared every place.
  HKEY key = create(place("HKLM (WOW6432Node)"));
  set_text(key, L"9.9.9.9");
  RegCloseKey(key);
  HKEY native = nullptr;
  // The 64-bit view of the same path must not see the value written through the 32-bit view.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWebView2ClientKey, 0, KEY_READ | KEY_WOW64_64KEY, &native),
            ERROR_SUCCESS);
  if (native) RegCloseKey(native);
  HKEY redirected = nullptr;
  // Opened by its full path in the 64-bit view, the key written through the 32-bit view is found
  // under `WOW6432Node`, so the two places are distinct keys.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                          0, KEY_READ | KEY_WOW64_64KEY, &redirected),
            ERROR_SUCCESS);
  RegCloseKey(redirected);
}

}  // namespace
}  // namespace quillet::win32
