// Loaded by the driver into the program it tests: measures each child control's text with the control's own font
// there, since a font handle means nothing in another process; and hands a window a DPI change as Windows does when
// it is moved to a monitor of another DPI (Wine 8 has one DPI for all).
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {
// Shared with driver.cpp.
const wchar_t kResultsName[] = L"Local\\callrec-fit-results";
const DWORD kResultsBytes = 1 << 16;
const WPARAM kMeasureRequest = 0x46495421;  // WM_NULL with this wParam asks for the measuring
// WM_NULL with this wParam and MAKELPARAM(new DPI, old DPI): WM_DPICHANGED with the window's rectangle scaled by
// new / old about its top left corner as the suggested one.
const WPARAM kDpiChangeRequest = 0x44504921;

BOOL CALLBACK collect(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::wstring textOf(HWND control) {
  int length = GetWindowTextLengthW(control);
  std::vector<wchar_t> b(length + 2, L'\0');
  GetWindowTextW(control, b.data(), length + 1);
  return b.data();
}

// One line per control: id, class, the widest text's width and the tallest height, the room's width and height.
std::wstring measure(HWND top) {
  std::vector<HWND> children;
  EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&children));
  std::wstring out;
  HDC dc = GetDC(top);
  for (HWND c : children) {
    if (GetParent(c) != top) continue;  // a combo box's own edit or list
    wchar_t cls[64] = L"";
    GetClassNameW(c, cls, 64);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0));
    HGDIOBJ previous = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    RECT room;
    GetClientRect(c, &room);
    std::vector<std::wstring> texts = {textOf(c)};
    if (_wcsicmp(cls, L"ComboBox") == 0) {
      COMBOBOXINFO info = {};
      info.cbSize = sizeof info;
      if (GetComboBoxInfo(c, &info)) room = info.rcItem;
      int count = static_cast<int>(SendMessageW(c, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        std::vector<wchar_t> b(SendMessageW(c, CB_GETLBTEXTLEN, i, 0) + 2, L'\0');
        SendMessageW(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(b.data()));
        texts.push_back(b.data());
      }
    } else if (_wcsicmp(cls, L"Edit") == 0) {
      SendMessageW(c, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    }
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    LONG width = 0, height = metrics.tmHeight;
    for (const std::wstring& t : texts) {
      SIZE size = {0, 0};
      GetTextExtentPoint32W(dc, t.data(), static_cast<int>(t.size()), &size);
      if (size.cx > width) width = size.cx;
      if (size.cy > height) height = size.cy;
    }
    SelectObject(dc, previous);
    wchar_t line[160];
    swprintf(line, 160, L"%d\t%ls\t%ld %ld\t%ld %ld\t%ls\n", GetDlgCtrlID(c), cls, width, height,
             room.right - room.left, room.bottom - room.top, font ? L"own" : L"system");
    out += line;
  }
  ReleaseDC(top, dc);
  return out;
}
}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK fitHook(int code, WPARAM wParam, LPARAM lParam) {
  const CWPSTRUCT* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && message->message == WM_NULL && message->wParam == kDpiChangeRequest) {
    int to = LOWORD(message->lParam), from = HIWORD(message->lParam);
    RECT r;
    GetWindowRect(message->hwnd, &r);
    RECT suggested = {r.left, r.top, r.left + MulDiv(r.right - r.left, to, from),
                      r.top + MulDiv(r.bottom - r.top, to, from)};
    SendMessageW(message->hwnd, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
  }
  if (code == HC_ACTION && message->message == WM_NULL && message->wParam == kMeasureRequest) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, kResultsName);
    if (mapping) {
      wchar_t* results = static_cast<wchar_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kResultsBytes));
      if (results) {
        std::wstring text = measure(message->hwnd);
        size_t n = text.size() < kResultsBytes / 2 - 1 ? text.size() : kResultsBytes / 2 - 1;
        wmemcpy(results, text.data(), n);
        results[n] = L'\0';
        UnmapViewOfFile(results);
      }
      CloseHandle(mapping);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
