// The pure parts of the Windows web-view host: window parameters, colours,
// dialog filters and the navigation rule.
#include <algorithm>
#include <cmath>
#include <cwctype>

#include "platform/win32/webview_win32.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

int scale(int logical, UINT dpi) {
  return static_cast<int>(std::lround(static_cast<double>(logical) * dpi / 96.0));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

COLORREF parse_hex_color(const std::string& text) {
  if (text.size() != 7 && text.size() != 4) return RGB(0, 0, 0);
  if (text[0] != '#') return RGB(0, 0, 0);
  int v[6];
  std::size_t n = text.size() - 1;
  for (std::size_t i = 0; i < n; ++i)
    if ((v[i] = hex_digit(text[i + 1])) < 0) return RGB(0, 0, 0);
  if (n == 3) return RGB(v[0] * 17, v[1] * 17, v[2] * 17);
  return RGB(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
}

NativeWindowParams native_window_params(const WindowOptions& o, UINT dpi) {
  if (dpi == 0) dpi = 96;
  NativeWindowParams p;
  p.title = widen(o.title);
  p.background = parse_hex_color(o.background_color);
  // The web view draws everything inside; clipping its child avoids flicker.
  if (o.frameless) {
    // A popup without caption or border; the fence layer makes it a child of
    // the desktop later, and the page drives moving and resizing.
    p.style = WS_POPUP | WS_CLIPCHILDREN;
    p.width = o.width;
    p.height = o.height;
    p.min_width = o.min_width;
    p.min_height = o.min_height;
  } else {
    p.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!o.resizable) p.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    p.width = scale(o.width, dpi);
    p.height = scale(o.height, dpi);
    p.min_width = scale(o.min_width, dpi);
    p.min_height = scale(o.min_height, dpi);
  }
  if (o.on_top) p.ex_style |= WS_EX_TOPMOST;
  if (o.x && o.y) {
    p.x = *o.x;
    p.y = *o.y;
  } else {
    p.centred = true;
  }
  p.show = !o.hidden;
  return p;
}

std::vector<DialogFilter> dialog_filters(const std::vector<std::string>& file_types) {
  std::vector<DialogFilter> out;
  for (const auto& text : file_types) {
    std::string name = text, patterns = text;
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      name = text.substr(0, open);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      patterns = text.substr(open + 1, close - open - 1);
    }
    std::string joined, current;
    for (char c : patterns + ";") {
      if (c == ';' || c == ' ' || c == ',') {
        if (!current.empty()) joined += (joined.empty() ? "" : ";") + current;
        current.clear();
      } else {
        current += c;
      }
    }
    if (joined.empty()) continue;
    if (name.empty()) name = text;
    out.push_back({widen(name), widen(joined)});
  }
  return out;
}

bool navigation_allowed(const std::wstring& uri) {
  std::wstring lower = uri;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
  return lower.rfind(L"about:", 0) == 0 || lower.rfind(L"data:", 0) == 0;
}

}  // namespace quillet::win32
