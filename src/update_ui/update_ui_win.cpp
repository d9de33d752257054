// The windows in Win32: a message box for the notice, and a window of our own class for
// the progress, painted with GDI.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <stdexcept>

#include "update_ui/update_ui.h"
#include "update/update.h"

namespace dabori {

namespace {

constexpr int MARGIN = 24;
constexpr int TRACK_HEIGHT = 12;  // 10 pixels inside a 1-pixel border
constexpr UINT_PTR FRONT_TIMER = 1;
// The flow's timer ids count up from here, clear of FRONT_TIMER, so on_timer() can tell the two
// kinds apart by id.
constexpr UINT_PTR FIRST_FLOW_TIMER = 100;
const wchar_t* const WINDOW_CLASS = L"DaboriUpdateProgress";

std::wstring wide(const std::string& text) { return from_utf8(text).wstring(); }

// Skips the "#" and splits the number: "#2563EB" gives 0x25, 0x63 and 0xEB. RGB() is needed
// because a COLORREF keeps red in the lowest byte, here 0x00EB6325.
COLORREF colour(const char* hex) {
  const unsigned long value = std::strtoul(hex + 1, nullptr, 16);
  return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

HFONT make_font(const char* family, int points, bool bold, const wchar_t* fallback) {
  HDC screen = GetDC(nullptr);
  // A point is 1/72 inch, so 10 points at 96 pixels an inch are 13.33, rounded to 13. The minus
  // sign asks for that character height instead of the height of the whole line cell.
  const int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  HFONT font = CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                           wide(family).c_str());
  // The fallback family is tried only when the first creation returns null. The caller owns the
  // font and must delete it.
  return font ? font
              : CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, fallback);
}

// Measures one line of text in pixels, which build() needs to lay the window out. The previous
// font is selected back before the release, since a font still selected in a device context must
// not be deleted.
SIZE text_size(HFONT font, const std::wstring& text) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return size;
}

// FillRect leaves out the right and bottom edges, so a rectangle from y to y + 1 is one pixel
// high.
void fill(HDC dc, const RECT& rect, const char* hex) {
  HBRUSH brush = CreateSolidBrush(colour(hex));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Takes the first icon.ico that exists and loads, looking in the resource folder before the
// program folder. The title bar's small icon is loaded at its own size; if that fails, the big one
// stands in for it.
void _set_icon(HWND window) {
  for (const fs::path& icon : {UPDATE_SITE.folders.res / "icon.ico", UPDATE_SITE.folders.app / "icon.ico"}) {
    std::error_code ec;
    if (!fs::exists(icon, ec)) continue;
    auto* big = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (!big) continue;
    auto* small = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small ? small : big));
    return;
  }
}

// The outer size of a window whose inside is width x height, placed by the centring rule.
void _center(HWND window, int width, int height) {
  RECT outer{0, 0, width, height};
  // Grows the rectangle by the caption and borders of the window's style. Its left and top turn
  // negative, so the outer size is taken from differences.
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  const Placement at = centred(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), width, height);
  // If the move is refused, the second call still sets the size and leaves the window where it is.
  if (!SetWindowPos(window, nullptr, at.x, at.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE)) {
    SetWindowPos(window, nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
}

void _front(HWND window) {
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(window);
  SetFocus(window);
  // With no callback given, the timer arrives as WM_TIMER at the window, where on_timer() ends the
  // topmost state after 700 ms.
  SetTimer(window, FRONT_TIMER, 700, nullptr);
}

// Shows one ProgressFlow in a window whose messages come back through procedure() and handle().
// The flow drives it through the ProgressView methods, and the close and skip buttons call
// flow_.skip(). A non-null window_ means open and also keeps the loop in run() going.
class Win32ProgressView : public ProgressView {
 public:
  explicit Win32ProgressView(ProgressFlow& flow) : flow_(flow) {
    // The fonts and the brush have to exist before build(), which measures text with the fonts and
    // gives the brush to the window class.
    ui_font_ = make_font(UI_FONT, 10, false, L"Segoe UI");
    heading_font_ = make_font(UI_FONT, 13, true, L"Segoe UI");
    mono_font_ = make_font(MONOSPACE_FONT, 10, false, L"Courier New");
    version_font_ = make_font(MONOSPACE_FONT, 11, false, L"Courier New");
    background_ = CreateSolidBrush(colour(BG));
    build();
  }

  ~Win32ProgressView() override {
    // The window goes before the fonts and the brush, because its controls use them until they are
    // destroyed.
    if (window_) DestroyWindow(window_);  // left by a failure: it must not outlive the flow
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(ui_font_), static_cast<HGDIOBJ>(heading_font_),
                           static_cast<HGDIOBJ>(mono_font_), static_cast<HGDIOBJ>(version_font_),
                           static_cast<HGDIOBJ>(background_)}) {
      if (object) DeleteObject(object);
    }
  }

  void run() {
    _front(window_);
    flow_.begin(*this);
    MSG message;
    // No quit message is posted on closing: destroy() clears window_ during a dispatched message
    // and the loop ends at the next test. If begin() already closed the window, the loop is not
    // entered. GetMessageW gives 0 for WM_QUIT and -1 for an error, hence "> 0".
    while (window_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void set_pct(double fraction) override {
    fraction_ = fraction;
    // Only the bar's area is marked for painting, without erasing it first, since paint() covers
    // that area fully; an erase would flicker.
    if (window_) InvalidateRect(window_, &track_, FALSE);
  }

  void set_status(const std::string& text, Tone tone) override {
    if (!window_) return;
    // Stored before the redraw, because the label asks for its colour with WM_CTLCOLORSTATIC each
    // time it is painted.
    status_colour_ = tone_colour(tone);
    SetWindowTextW(status_, wide(text).c_str());
    InvalidateRect(status_, nullptr, TRUE);
  }

  // Paints the window and its controls at once. It takes no clicks or timers from the queue, so
  // the flow is not entered again from here.
  void flush() override {
    if (window_) RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }

  // Runs fn once from the message loop. Ids are not reused within a view: the first call gets 100,
  // the next 101. Once the window is closed, the request is dropped.
  void after(int ms, std::function<void()> fn) override {
    if (!window_) return;
    const UINT_PTR id = next_timer_++;
    timers_[id] = std::move(fn);
    SetTimer(window_, id, static_cast<UINT>(ms), nullptr);
  }

  void destroy() override {
    if (!window_) return;
    HWND window = window_;
    // DestroyWindow sends messages to procedure() before it returns, so window_ is cleared first
    // and the handlers already find the view closed. A second call does nothing.
    window_ = nullptr;
    timers_.clear();
    DestroyWindow(window);
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // The view passed as the last argument of CreateWindowExW arrives with this message and is
    // kept in the window's user data. Messages that come earlier find null there and get the
    // default handling.
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32ProgressView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(window, message, w, l) : DefWindowProcW(window, message, w, l);
  }

  LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      // Returning 0 keeps the default handling from destroying the window; whether it closes is up
      // to the flow.
      case WM_CLOSE:
        flow_.skip();
        return 0;
      case WM_COMMAND:
        if (reinterpret_cast<HWND>(l) == skip_ && HIWORD(w) == BN_CLICKED) flow_.skip();
        return 0;
      case WM_TIMER:
        on_timer(window, w);
        return 0;
      case WM_PAINT:
        paint(window);
        return 0;
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(w);
        const HWND control = reinterpret_cast<HWND>(l);
        // The hint's handle is not kept, so it falls through to the last colour, DIM.
        SetTextColor(dc, colour(control == status_ ? status_colour_ : control == heading_ ? TEXT
                                                                     : control == version_ ? DATA
                                                                                           : DIM));
        SetBkColor(dc, colour(BG));
        // The label's background is painted with this brush. The system does not take it over, so
        // one brush serves every label and the destructor deletes it.
        return reinterpret_cast<LRESULT>(background_);
      }
      case WM_DRAWITEM:
        draw_button(*reinterpret_cast<DRAWITEMSTRUCT*>(l));
        return TRUE;
      case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(w) == skip_) {
          SetCursor(LoadCursorA(nullptr, IDC_HAND));
          // TRUE stops further handling, which would put the class's arrow back.
          return TRUE;
        }
        break;
      default:
        break;
    }
    return DefWindowProcW(window, message, w, l);
  }

  void on_timer(HWND window, WPARAM id) {
    // Win32 timers repeat until they are killed; this makes each one fire once.
    KillTimer(window, id);
    if (id == FRONT_TIMER) {
      SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return;
    }
    const auto it = timers_.find(id);
    // A WM_TIMER for a function that destroy() has cleared ends here.
    if (it == timers_.end()) return;
    // Moved out and erased before the call, because fn may call after() or destroy(), and both
    // change the map; clearing it would otherwise destroy the function while it runs.
    const std::function<void()> fn = std::move(it->second);
    timers_.erase(it);
    if (window_) fn();
  }

  void paint(HWND window) {
    PAINTSTRUCT ps;
    // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(window, &ps);
    fill(dc, rule_, HAIR);
    fill(dc, skip_frame_, LINE);
    fill(dc, track_, LINE);
    RECT inner = track_;
    InflateRect(&inner, -1, -1);
    fill(dc, inner, PANEL);
    if (fraction_ > 0) {
      const int width = std::max<LONG>(1, track_.right - track_.left);
      RECT bar = track_;
      // A track 512 pixels wide at 0.25 gives a bar of 128; fractions above 1 stop at the full
      // width. The bar starts at the outer edge and covers the border too.
      bar.right = bar.left + static_cast<int>(width * std::min(fraction_, 1.0));
      bar.bottom = bar.top + TRACK_HEIGHT;
      fill(dc, bar, FILL);
    }
    EndPaint(window, &ps);
  }

  // Windows draws nothing of an owner-drawn button, so its surface, text and pressed look all come
  // from here. The one-pixel frame around it is drawn by paint().
  void draw_button(const DRAWITEMSTRUCT& item) {
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    fill(item.hDC, item.rcItem, pressed ? LINE : PANEL2);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, colour(pressed ? TEXT : DIM));
    HGDIOBJ old = SelectObject(item.hDC, ui_font_);
    RECT text = item.rcItem;
    DrawTextW(item.hDC, skip_text_.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item.hDC, old);
  }

  // Needs window_ to exist as the parent. SS_NOPREFIX shows an "&" as it is. WM_SETFONT does not
  // hand the font over, so it must live as long as the control.
  HWND label(const std::wstring& text, HFONT font, int x, int y, int width, int height) {
    HWND control = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, x, y,
                                   width, height, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
  }

  void build() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = procedure;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.hbrBackground = background_;
    cls.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&cls);  // fails harmlessly when already registered
    // Neither a sizing border nor a maximise box: the layout below is computed once, for a fixed
    // size.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    window_ = CreateWindowExW(0, WINDOW_CLASS, wide(UPDATE_CAPTION).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              WINDOW_WIDTH, WINDOW_HEIGHT, nullptr, nullptr, instance, this);
    if (!window_) throw std::runtime_error("업데이트 창을 만들 수 없습니다");
    _center(window_, WINDOW_WIDTH, WINDOW_HEIGHT);
    _set_icon(window_);

    // 560 - 2 * 24 = 512 pixels, the width shared by the heading, rule, bar and status line.
    const int width = WINDOW_WIDTH - 2 * MARGIN;
    const std::wstring heading = L"새 버전으로 업데이트하고 있습니다";
    // y runs down the window as each part is placed. The gaps of 20, 14, 16, 16, 10 and 16 pixels
    // equal the margins in the GTK window, so change them in both.
    int y = 20;
    const int heading_h = text_size(heading_font_, heading).cy;
    heading_ = label(heading, heading_font_, MARGIN, y, width, heading_h);
    y += heading_h + 14;
    rule_ = {MARGIN, y, MARGIN + width, y + 1};
    y += 1 + 16;

    const std::wstring version = wide(flow_.version_line());
    const std::wstring hint = L"   끝나면 자동으로 다시 열립니다.";
    const SIZE version_size = text_size(version_font_, version), hint_size = text_size(ui_font_, hint);
    const int row_h = std::max(version_size.cy, hint_size.cy);
    version_ = label(version, version_font_, MARGIN, y, version_size.cx, row_h);
    // The smaller hint is moved down to end level with the row: in a row 18 high, a hint of 16
    // starts 2 lower.
    label(hint, ui_font_, MARGIN + version_size.cx, y + (row_h - hint_size.cy), hint_size.cx, hint_size.cy);
    y += row_h + 16;
    track_ = {MARGIN, y, MARGIN + width, y + TRACK_HEIGHT};
    y += TRACK_HEIGHT + 10;

    const int status_h = text_size(mono_font_, L"받는 중… 0%").cy;
    status_ = label(L"받는 중… 0%", mono_font_, MARGIN, y, width, status_h);
    y += status_h + 16;

    skip_text_ = L"건너뛰고 지금 시작";
    const SIZE skip_size = text_size(ui_font_, skip_text_);
    const int button_w = skip_size.cx + 2 * 18, button_h = skip_size.cy + 2 * 8;
    // The frame ends at the right margin. For a text 120 wide the button is 156 and the frame 158,
    // so it starts at 24 + 512 - 158 = 378 and ends at 536.
    const int frame_x = MARGIN + width - (button_w + 2);
    skip_frame_ = {frame_x, y, frame_x + button_w + 2, y + button_h + 2};
    skip_ = CreateWindowExW(0, L"BUTTON", skip_text_.c_str(), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, frame_x + 1, y + 1,
                            button_w, button_h, window_, nullptr, instance, nullptr);
    // Shown only now, since the first paint() reads the rectangles set above.
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }

  ProgressFlow& flow_;
  HWND window_ = nullptr;
  HWND heading_ = nullptr;
  HWND version_ = nullptr;
  HWND status_ = nullptr;
  HWND skip_ = nullptr;
  RECT rule_{};
  RECT track_{};
  RECT skip_frame_{};
  std::wstring skip_text_;
  const char* status_colour_ = DATA;
  double fraction_ = 0;
  HFONT ui_font_, heading_font_, mono_font_, version_font_;
  HBRUSH background_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = FIRST_FLOW_TIMER;
};

class Win32Windows : public UpdateWindows {
 public:
  void notice_box(const std::string& text) override {
    // An empty popup without a taskbar button, there only to own the message box; being topmost,
    // it keeps the box in front. MessageBoxW returns when the user closes the box, and the owner
    // is destroyed after that.
    HWND owner = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!owner) throw std::runtime_error("안내 창의 주인 창을 만들 수 없습니다");
    MessageBoxW(owner, wide(text).c_str(), wide(UPDATE_CAPTION).c_str(), MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
    DestroyWindow(owner);
  }

  void run_progress(ProgressFlow& flow) override {
    // Lives on the stack, so its destructor also removes the window when the flow throws.
    Win32ProgressView view(flow);
    view.run();
  }
};

}  // namespace

std::unique_ptr<UpdateWindows> make_toolkit_windows() { return std::make_unique<Win32Windows>(); }

}  // namespace dabori
