// Acts as the user of the Win32 program under Wine: finds windows, clicks, types, reads and answers message boxes.
//
// One command per run; results go to stdout as UTF-8, errors to stderr. Exit codes: 0 done, 1 bad usage,
// 2 what was waited for did not happen in time, 3 the command could not be carried out.
//
//   wait-window [C] [--class C] [--title T] [--timeout ms]  prints the window handle as hex
//   wait-gone [C] [--class C] [--title T] [--timeout ms]    waits until no visible window of C is left
//   click <id> [--class C]                 posts BM_CLICK to a button (WM_COMMAND to the parent otherwise)
//   send-click <id> [--class C]            sends BM_CLICK as automation tools do, returning when it has been
//                                          handled (WM_COMMAND to the parent otherwise); nothing is posted
//   set-text <id> <text> [--class C]       WM_SETTEXT; id 0 is the window caption
//   get-text <id> [--class C]              prints the text as it is (real newlines), then one newline
//   rect <id> [--class C]                  prints "x y w h" of the child in its parent's client coordinates
//   client [--class C]                     prints "w h" of the window's client area
//   client-origin [--class C]              prints "x y": the screen point of the client area's top left
//   wait-msgbox [--timeout ms]             prints caption, text (escaped: \n \r \t \\), button ids ("6 7")
//   answer-msgbox yes|no|ok|cancel [--timeout ms]   presses that button; prints what wait-msgbox prints
//   no-msgbox [--for ms]                   fails if a message box shows up within that time
//   close [--class C] | close --tag T      posts WM_CLOSE (--tag: to every window of the process the harness
//                                          started with CALLREC_HARNESS_ID=T in its environment)
//   is-enabled [id] [--class C]            prints 1 or 0 (the window itself when no id is given)
//   exists [--class C] [--title T]         prints 1 when a visible window of C exists, else 0
//   list-windows                           hwnd, pid, harness tag, visible, class, caption of every top-level window
//   foreground                             harness tag, class, caption of the foreground window ("-" when none)
//   activate [--class C] [--tag T]         makes the window (of the process the harness started with tag T) the
//                                          foreground window, as a click on it would
//   minimize [--class C] [--tag T]         minimises the window as its minimise box would
//   is-iconic [--class C] [--tag T]        prints 1 when the window is minimised, else 0
//   children [--class C]                   id, class, visible, enabled, rect, text of every child control
//   fit [--class C] [--title T]            for every child control, measured inside the program with the control's
//                                          own font (WM_GETFONT, GetTextExtentPoint32): "id class tw th rw rh font"
//                                          with the widest text (a combo box's items too) and the line height, and
//                                          the room (client area, a combo box's item area, an edit's formatting
//                                          rectangle); font is "own" or "system"
//   dpi-change <new> <old> [--class C]     gives the window WM_DPICHANGED from inside the program (fit_hook.dll), as
//                                          a move to a monitor of DPI <new> would; the suggested rectangle is the
//                                          window's scaled by new / old
//   combo <id> [--class C]                 prints the selected index (-1 for none), then every item, one a line
//   select <id> <index> [--class C]        selects an item of a combo box as a user's choice does: CB_SETCURSEL,
//                                          then CBN_SELCHANGE and CBN_SELENDOK to the parent (posted)
//   dropdown <id> [--class C]              opens a combo box's list (CB_SHOWDROPDOWN), e.g. for a screenshot
//   dropped-width <id> [--class C]         prints the width in pixels of a combo box's list (CB_GETDROPPEDWIDTH)
//   mouse-move <x> <y> [--class C]         moves the real pointer to client point (x, y) of the window
//   mouse-down | mouse-up [<x> <y>] [--class C]   presses or releases the left button (after moving there)
//   mouse-click <x> <y> [--class C]        moves there, presses and releases the left button
//   hold-sysmenu <ms> [--class C]          opens the window's system menu as Alt+Space does, keeps it open for
//                                          that long (its modal loop runs inside the program), then closes it;
//                                          prints how many ms the menu was seen open
//   owner [--class C] [--title T]          prints the window's owner as "class\tcaption", or "-" when it has none
//   answers [--class C] [--for ms]         sends WM_NULL to the window, one after another, for that long; prints the
//                                          longest wait for an answer in ms (how long the program's thread did not
//                                          answer; a send that timed out counts as its 5000 ms) and how many answered
//   move <x> <y> [--class C] [--title T]   moves the top-level window (a box: --class "#32770") to screen point
//                                          (x, y) without activating it, and waits until it is there
//   time-click <id> <edit-id> <count> [--class C]   clicks button <id> (posted, as click does) <count> times, each
//                                          after the edit <edit-id> was given a text and a pause that falls
//                                          elsewhere in the program's half second each time; prints the ms from each
//                                          click until the edit is seen empty (the click handled), one a line
//
// The window class defaults to "ソルメト"; --title narrows to one caption. Every wait is bounded (--timeout,
// default 10000 ms). Window-selecting commands wait for the window and the control to appear; --control-class K
// takes the control of that class among those with the id (a common dialog has several with one id).
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const DWORD kDefaultTimeoutMs = 10000;
const DWORD kDefaultQuietMs = 2000;
const DWORD kPollMs = 25;
// A message sent across processes must not hang the driver behind a busy or modal loop.
const UINT kSendTimeoutMs = 5000;
// Wine 8 has no way to ask for the Linux pid behind a Windows process, so the harness marks each program it starts
// with this variable, which Wine copies into the Windows environment (and children inherit).
const wchar_t kTagVariable[] = L"CALLREC_HARNESS_ID=";

enum ExitCode { kOk = 0, kUsage = 1, kTimedOut = 2, kFailed = 3 };

struct Options {
  std::vector<std::wstring> positional;
  std::wstring cls = L"ソルメト";
  std::wstring title;
  bool hasTitle = false;
  DWORD timeoutMs = kDefaultTimeoutMs;
  DWORD forMs = kDefaultQuietMs;
  std::wstring tag;
  std::wstring controlClass;
};

void writeUtf8(DWORD which, const std::wstring& s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0, nullptr, nullptr);
  std::string bytes(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), &bytes[0], n, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), (DWORD)bytes.size(), &written, nullptr);
}

void say(const std::wstring& line) { writeUtf8(STD_OUTPUT_HANDLE, line + L"\n"); }

int fail(int code, const std::wstring& message) {
  writeUtf8(STD_ERROR_HANDLE, L"driver: " + message + L"\n");
  return code;
}

std::wstring hex(UINT_PTR v) {
  wchar_t b[32];
  swprintf(b, 32, L"0x%08lX", (unsigned long)v);
  return b;
}

std::wstring num(long v) { return std::to_wstring(v); }

std::wstring escaped(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring classOf(HWND h) {
  wchar_t b[256];
  int n = GetClassNameW(h, b, 256);
  return std::wstring(b, n > 0 ? n : 0);
}

// Reads a top-level caption without sending a message, so a hung window cannot block the driver.
std::wstring captionOf(HWND h) {
  wchar_t b[1024];
  int n = InternalGetWindowText(h, b, 1024);
  return std::wstring(b, n > 0 ? n : 0);
}

bool sendText(HWND h, std::wstring* out) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &len)) return false;
  // An ANSI window reports its length in bytes, which is never less than the UTF-16 length.
  std::vector<wchar_t> b(len + 2, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, (WPARAM)b.size(), (LPARAM)b.data(), SMTO_NORMAL, kSendTimeoutMs,
                           &got))
    return false;
  if (got > b.size()) got = b.size();
  *out = std::wstring(b.data(), got);
  return true;
}

DWORD processOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

bool readRemote(HANDLE p, UINT_PTR at, void* to, SIZE_T n) {
  SIZE_T got = 0;
  return ReadProcessMemory(p, (LPCVOID)at, to, n, &got) && got == n;
}

// The value of CALLREC_HARNESS_ID in another process's environment, read through its PEB (offsets of the
// documented PEB and RTL_USER_PROCESS_PARAMETERS layouts); empty when it has none.
std::wstring tagOf(DWORD pid) {
  typedef LONG(WINAPI * QueryFn)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  static QueryFn query = (QueryFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
  const UINT_PTR paramsAt = sizeof(void*) == 4 ? 0x10 : 0x20, environmentAt = sizeof(void*) == 4 ? 0x48 : 0x80;
  std::wstring tag;
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!p || !query) return tag;
  PROCESS_BASIC_INFORMATION info = {};
  UINT_PTR params = 0, env = 0;
  if (query(p, ProcessBasicInformation, &info, sizeof info, nullptr) == 0 &&
      readRemote(p, (UINT_PTR)info.PebBaseAddress + paramsAt, &params, sizeof params) && params &&
      readRemote(p, params + environmentAt, &env, sizeof env) && env) {
    // Read page by page: the block ends at an empty string, and the page after it may not be mapped.
    std::wstring block;
    std::vector<wchar_t> page(2048);
    for (UINT_PTR at = env; block.size() < (1 << 19);) {
      SIZE_T n = 4096 - (at % 4096);
      if (!readRemote(p, at, page.data(), n)) break;
      block.append(page.data(), n / sizeof(wchar_t));
      at += n;
      if (block.find(std::wstring(2, L'\0')) != std::wstring::npos) break;
    }
    for (size_t i = 0; i < block.size() && block[i];) {
      size_t end = block.find(L'\0', i);
      if (end == std::wstring::npos) break;
      if (block.compare(i, wcslen(kTagVariable), kTagVariable) == 0)
        tag = block.substr(i + wcslen(kTagVariable), end - i - wcslen(kTagVariable));
      i = end + 1;
    }
  }
  CloseHandle(p);
  return tag;
}

// The processes the harness started with this tag, without their children (which inherit the tag).
std::vector<DWORD> taggedRoots(const std::wstring& tag) {
  std::vector<PROCESSENTRY32W> tagged;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W e = {};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (tagOf(e.th32ProcessID) == tag) tagged.push_back(e);
  CloseHandle(snap);
  std::vector<DWORD> roots;
  for (const auto& t : tagged) {
    bool child = false;
    for (const auto& u : tagged) child = child || u.th32ProcessID == t.th32ParentProcessID;
    if (!child) roots.push_back(t.th32ProcessID);
  }
  return roots;
}

BOOL CALLBACK collect(HWND h, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
  return TRUE;
}

std::vector<HWND> topLevelWindows() {
  std::vector<HWND> all;
  EnumWindows(collect, (LPARAM)&all);
  return all;
}

std::vector<HWND> childWindows(HWND top) {
  std::vector<HWND> all;
  EnumChildWindows(top, collect, (LPARAM)&all);
  return all;
}

HWND findTop(const Options& o) {
  for (HWND h : topLevelWindows()) {
    if (!IsWindowVisible(h) || classOf(h) != o.cls) continue;
    if (o.hasTitle && captionOf(h) != o.title) continue;
    if (!o.tag.empty() && tagOf(processOf(h)) != o.tag) continue;
    return h;
  }
  return nullptr;
}

std::wstring whichWindow(const Options& o) {
  std::wstring w = L"visible top-level window of class \"" + o.cls + L"\"";
  if (o.hasTitle) w += L" with caption \"" + o.title + L"\"";
  return w;
}

template <typename F>
bool waitUntil(DWORD timeoutMs, F done) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(kPollMs);
  }
}

bool parseId(const std::wstring& s, long* id) {
  wchar_t* end = nullptr;
  *id = wcstol(s.c_str(), &end, 0);
  return !s.empty() && end && *end == L'\0';
}

// Finds the window and, for a non-zero id, its descendant control with that id; both may still be coming up.
int locate(const Options& o, long id, HWND* top, HWND* ctl) {
  *top = nullptr;
  *ctl = nullptr;
  bool found = waitUntil(o.timeoutMs, [&] {
    *top = findTop(o);
    if (!*top) return false;
    if (id == 0) {
      *ctl = *top;
      return true;
    }
    for (HWND c : childWindows(*top)) {
      if (!o.controlClass.empty() && _wcsicmp(classOf(c).c_str(), o.controlClass.c_str()) != 0) continue;
      if (GetDlgCtrlID(c) == id) {
        *ctl = c;
        return true;
      }
    }
    return false;
  });
  if (found) return kOk;
  if (!*top) return fail(kTimedOut, L"no " + whichWindow(o) + L" within " + num(o.timeoutMs) + L" ms");
  return fail(kTimedOut, L"no control with id " + num(id) + L" in the " + whichWindow(o) + L" within " +
                             num(o.timeoutMs) + L" ms");
}

int needArgs(const Options& o, size_t n, const wchar_t* usage) {
  if (o.positional.size() == n) return kOk;
  return fail(kUsage, std::wstring(L"usage: ") + usage);
}

int idArg(const Options& o, long* id) {
  if (!parseId(o.positional[0], id)) return fail(kUsage, L"not a control id: " + o.positional[0]);
  return kOk;
}

// ---- message boxes ----

struct MsgBox {
  HWND hwnd = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<long> buttons;
  HWND owner = nullptr;
};

HWND findMsgBox() {
  DWORD self = GetCurrentProcessId();
  for (HWND h : topLevelWindows()) {
    if (IsWindowVisible(h) && classOf(h) == L"#32770" && processOf(h) != self) return h;
  }
  return nullptr;
}

// The message is the static control that is not the icon (id 0xFFFF in Windows' box and in Wine's), found by class
// and style rather than by id so that any box layout is read.
bool readMsgBox(HWND h, MsgBox* box) {
  box->hwnd = h;
  box->owner = GetWindow(h, GW_OWNER);
  box->caption = captionOf(h);
  box->text.clear();
  box->buttons.clear();
  bool gotText = false;
  for (HWND c : childWindows(h)) {
    if (GetParent(c) != h || !IsWindowVisible(c)) continue;
    std::wstring cls = classOf(c);
    LONG style = GetWindowLongW(c, GWL_STYLE);
    if (_wcsicmp(cls.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON && !gotText) {
      if (!sendText(c, &box->text)) return false;
      gotText = true;
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
      box->buttons.push_back(GetDlgCtrlID(c));
    }
  }
  return gotText;
}

// Four lines: caption, text, button ids, and the owner window as "class\tcaption" ("-" when it has none).
void printMsgBox(const MsgBox& box) {
  std::wstring ids;
  for (long id : box.buttons) ids += (ids.empty() ? L"" : L" ") + num(id);
  say(box.caption);
  say(escaped(box.text));
  say(ids);
  say(box.owner ? classOf(box.owner) + L"\t" + escaped(captionOf(box.owner)) : L"-");
}

int waitMsgBox(DWORD timeoutMs, MsgBox* box) {
  bool read = false;
  bool found = waitUntil(timeoutMs, [&] {
    HWND h = findMsgBox();
    read = h && readMsgBox(h, box);
    return read;
  });
  if (!found) return fail(kTimedOut, L"no message box (a visible \"#32770\" window) within " + num(timeoutMs) + L" ms");
  return kOk;
}

// ---- commands ----

int cmdWaitWindow(Options o) {
  if (o.positional.size() == 1) o.cls = o.positional[0];
  else if (!o.positional.empty()) return fail(kUsage, L"usage: wait-window [class] [--class C] [--title T]");
  HWND h = nullptr;
  if (!waitUntil(o.timeoutMs, [&] { return (h = findTop(o)) != nullptr; }))
    return fail(kTimedOut, L"no " + whichWindow(o) + L" within " + num(o.timeoutMs) + L" ms");
  say(hex((UINT_PTR)h));
  return kOk;
}

int cmdWaitGone(Options o) {
  if (o.positional.size() == 1) o.cls = o.positional[0];
  else if (!o.positional.empty()) return fail(kUsage, L"usage: wait-gone [class] [--class C] [--title T]");
  if (!waitUntil(o.timeoutMs, [&] { return findTop(o) == nullptr; }))
    return fail(kTimedOut, L"still a " + whichWindow(o) + L" after " + num(o.timeoutMs) + L" ms");
  return kOk;
}

// Posted, not sent: the click may open a modal box, and a sent BM_CLICK would not return until it is answered.
// BM_CLICK (rather than WM_COMMAND) lets the button do what a mouse click does, toggling check boxes too.
int cmdClick(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 1, L"click <id> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  if (!IsWindowEnabled(top)) return fail(kFailed, L"the " + whichWindow(o) + L" is disabled (a modal window is up?)");
  if (!IsWindowVisible(ctl) || !IsWindowEnabled(ctl))
    return fail(kFailed, L"control " + num(id) + L" is hidden or disabled: a user could not click it");
  BOOL posted = _wcsicmp(classOf(ctl).c_str(), L"Button") == 0
                    ? PostMessageW(ctl, BM_CLICK, 0, 0)
                    : PostMessageW(GetParent(ctl), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)ctl);
  if (!posted) return fail(kFailed, L"PostMessage failed, error " + num(GetLastError()));
  return kOk;
}

int cmdSendClick(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 1, L"send-click <id> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  if (!IsWindowVisible(ctl) || !IsWindowEnabled(ctl))
    return fail(kFailed, L"control " + num(id) + L" is hidden or disabled");
  bool button = _wcsicmp(classOf(ctl).c_str(), L"Button") == 0;
  DWORD_PTR result = 0;
  if (!(button ? SendMessageTimeoutW(ctl, BM_CLICK, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result)
               : SendMessageTimeoutW(GetParent(ctl), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)ctl, SMTO_NORMAL,
                                     kSendTimeoutMs, &result)))
    return fail(kTimedOut, L"the click on control " + num(id) + L" got no answer in " + num(kSendTimeoutMs) + L" ms");
  return kOk;
}

int cmdSetText(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 2, L"set-text <id> <text> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(ctl, WM_SETTEXT, 0, (LPARAM)o.positional[1].c_str(), SMTO_NORMAL, kSendTimeoutMs,
                           &result))
    return fail(kTimedOut, L"WM_SETTEXT to control " + num(id) + L" got no answer in " + num(kSendTimeoutMs) + L" ms");
  if (!result) return fail(kFailed, L"control " + num(id) + L" refused WM_SETTEXT");
  return kOk;
}

int cmdGetText(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 1, L"get-text <id> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  std::wstring text;
  if (id == 0) text = captionOf(top);
  else if (!sendText(ctl, &text))
    return fail(kTimedOut, L"WM_GETTEXT to control " + num(id) + L" got no answer in " + num(kSendTimeoutMs) + L" ms");
  say(text);
  return kOk;
}

int cmdRect(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 1, L"rect <id> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  RECT rc;
  GetWindowRect(ctl, &rc);
  HWND parent = GetParent(ctl);
  MapWindowPoints(nullptr, parent, (POINT*)&rc, 2);
  say(num(rc.left) + L" " + num(rc.top) + L" " + num(rc.right - rc.left) + L" " + num(rc.bottom - rc.top));
  return kOk;
}

int cmdClient(const Options& o) {
  if (int r = needArgs(o, 0, L"client [--class C]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  RECT rc;
  GetClientRect(top, &rc);
  say(num(rc.right - rc.left) + L" " + num(rc.bottom - rc.top));
  return kOk;
}

int cmdClientOrigin(const Options& o) {
  if (int r = needArgs(o, 0, L"client-origin [--class C]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  POINT p = {0, 0};
  ClientToScreen(top, &p);
  say(num(p.x) + L" " + num(p.y));
  return kOk;
}

int cmdWaitMsgBox(const Options& o) {
  if (int r = needArgs(o, 0, L"wait-msgbox [--timeout ms]")) return r;
  MsgBox box;
  if (int r = waitMsgBox(o.timeoutMs, &box)) return r;
  printMsgBox(box);
  return kOk;
}

// WM_COMMAND with the button's id is what the box's own dialog procedure acts on; posting it cannot block.
int cmdAnswerMsgBox(const Options& o) {
  if (int r = needArgs(o, 1, L"answer-msgbox yes|no|ok|cancel [--timeout ms]")) return r;
  const std::wstring& answer = o.positional[0];
  long id = answer == L"yes" ? IDYES : answer == L"no" ? IDNO : answer == L"ok" ? IDOK : answer == L"cancel" ? IDCANCEL : 0;
  if (!id) return fail(kUsage, L"answer must be yes, no, ok or cancel, not " + answer);
  MsgBox box;
  if (int r = waitMsgBox(o.timeoutMs, &box)) return r;
  printMsgBox(box);
  HWND button = GetDlgItem(box.hwnd, id);
  bool has = false;
  for (long b : box.buttons) has = has || b == id;
  if (!has || !button) return fail(kFailed, L"the message box has no " + answer + L" button (id " + num(id) + L")");
  if (!PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button))
    return fail(kFailed, L"PostMessage failed, error " + num(GetLastError()));
  if (!waitUntil(o.timeoutMs, [&] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); }))
    return fail(kTimedOut, L"the message box was still up " + num(o.timeoutMs) + L" ms after pressing " + answer);
  return kOk;
}

int cmdNoMsgBox(const Options& o) {
  if (int r = needArgs(o, 0, L"no-msgbox [--for ms]")) return r;
  MsgBox box;
  bool seen = waitUntil(o.forMs, [&] {
    HWND h = findMsgBox();
    return h && readMsgBox(h, &box);
  });
  if (seen) return fail(kFailed, L"a message box appeared: \"" + box.caption + L"\" \"" + escaped(box.text) + L"\"");
  return kOk;
}

int cmdClose(const Options& o) {
  if (int r = needArgs(o, 0, L"close [--class C] [--title T] | close --tag T")) return r;
  if (!o.tag.empty()) {
    // Hidden windows count too: a program without a visible window still ends on WM_CLOSE to its own.
    std::vector<DWORD> roots = taggedRoots(o.tag);
    long posted = 0;
    for (HWND h : topLevelWindows()) {
      bool mine = false;
      for (DWORD pid : roots) mine = mine || processOf(h) == pid;
      if (mine && classOf(h) != L"IME" && PostMessageW(h, WM_CLOSE, 0, 0)) ++posted;
    }
    say(num(posted));
    return kOk;
  }
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  if (!PostMessageW(top, WM_CLOSE, 0, 0)) return fail(kFailed, L"PostMessage failed, error " + num(GetLastError()));
  return kOk;
}

int cmdIsEnabled(const Options& o) {
  long id = 0;
  if (o.positional.size() > 1) return fail(kUsage, L"usage: is-enabled [id] [--class C]");
  if (o.positional.size() == 1)
    if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  say(IsWindowEnabled(ctl) ? L"1" : L"0");
  return kOk;
}

int cmdExists(const Options& o) {
  if (int r = needArgs(o, 0, L"exists [--class C] [--title T]")) return r;
  say(findTop(o) ? L"1" : L"0");
  return kOk;
}

int cmdListWindows(const Options& o) {
  if (int r = needArgs(o, 0, L"list-windows")) return r;
  say(L"hwnd\tpid\ttag\tvisible\tclass\tcaption");
  for (HWND h : topLevelWindows()) {
    DWORD pid = processOf(h);
    say(hex((UINT_PTR)h) + L"\t" + num(pid) + L"\t" + tagOf(pid) + L"\t" + (IsWindowVisible(h) ? L"1" : L"0") +
        L"\t" + classOf(h) + L"\t" + escaped(captionOf(h)));
  }
  return kOk;
}

int cmdForeground(const Options& o) {
  if (int r = needArgs(o, 0, L"foreground")) return r;
  HWND h = GetForegroundWindow();
  if (!h) {
    say(L"-");
    return kOk;
  }
  say(tagOf(processOf(h)) + L"\t" + classOf(h) + L"\t" + escaped(captionOf(h)));
  return kOk;
}

int cmdActivate(const Options& o) {
  if (int r = needArgs(o, 0, L"activate [--class C] [--title T]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  if (!SetForegroundWindow(top)) return fail(kFailed, L"SetForegroundWindow refused");
  return kOk;
}

int cmdMinimize(const Options& o) {
  if (int r = needArgs(o, 0, L"minimize [--class C] [--tag T]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  ShowWindow(top, SW_MINIMIZE);
  return kOk;
}

int cmdIsIconic(const Options& o) {
  if (int r = needArgs(o, 0, L"is-iconic [--class C] [--tag T]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  say(IsIconic(top) ? L"1" : L"0");
  return kOk;
}

int cmdChildren(const Options& o) {
  if (int r = needArgs(o, 0, L"children [--class C] [--title T]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  say(L"id\tclass\tvisible\tenabled\tx y w h\ttext");
  for (HWND c : childWindows(top)) {
    RECT rc;
    GetWindowRect(c, &rc);
    MapWindowPoints(nullptr, GetParent(c), (POINT*)&rc, 2);
    std::wstring text;
    if (!sendText(c, &text)) text = L"(no answer)";
    say(num(GetDlgCtrlID(c)) + L"\t" + classOf(c) + L"\t" + (IsWindowVisible(c) ? L"1" : L"0") + L"\t" +
        (IsWindowEnabled(c) ? L"1" : L"0") + L"\t" + num(rc.left) + L" " + num(rc.top) + L" " +
        num(rc.right - rc.left) + L" " + num(rc.bottom - rc.top) + L"\t" + escaped(text));
  }
  return kOk;
}

// A font handle means nothing in another process: fit_hook.dll, beside the driver, measures inside the program
// (a WH_CALLWNDPROC hook on the window's thread) and leaves its lines in shared memory.
const wchar_t kFitResultsName[] = L"Local\\callrec-fit-results";
const DWORD kFitResultsBytes = 1 << 16;
const WPARAM kFitMeasureRequest = 0x46495421;

const WPARAM kDpiChangeRequest = 0x44504921;

// Runs one request of fit_hook.dll inside the window's thread; false when the hook could not be set or did not answer.
bool hookRequest(HWND top, WPARAM request, LPARAM argument) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path, n);
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"fit_hook.dll";
  HMODULE module = LoadLibraryW(dll.c_str());
  HOOKPROC hook = module ? (HOOKPROC)(void*)GetProcAddress(module, "fitHook") : nullptr;
  HHOOK installed = hook ? SetWindowsHookExW(WH_CALLWNDPROC, hook, module, GetWindowThreadProcessId(top, nullptr))
                         : nullptr;
  DWORD_PTR ignored = 0;
  bool answered = installed && SendMessageTimeoutW(top, WM_NULL, request, argument, SMTO_NORMAL, kSendTimeoutMs,
                                                   &ignored);
  if (installed) UnhookWindowsHookEx(installed);
  return answered;
}

int cmdFit(const Options& o) {
  if (int r = needArgs(o, 0, L"fit [--class C] [--title T]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kFitResultsBytes,
                                      kFitResultsName);
  wchar_t* results = mapping ? (wchar_t*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kFitResultsBytes) : nullptr;
  std::wstring text = results && hookRequest(top, kFitMeasureRequest, 0) ? std::wstring(results) : L"";
  if (results) UnmapViewOfFile(results);
  if (mapping) CloseHandle(mapping);
  if (text.empty()) return fail(kFailed, L"the measuring hook did not answer");
  writeUtf8(STD_OUTPUT_HANDLE, text);
  return kOk;
}

int cmdDpiChange(const Options& o) {
  if (int r = needArgs(o, 2, L"dpi-change <new> <old> [--class C] [--title T]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  int to = _wtoi(o.positional[0].c_str()), from = _wtoi(o.positional[1].c_str());
  if (to <= 0 || from <= 0) return fail(kUsage, L"dpi-change wants two DPIs");
  if (!hookRequest(top, kDpiChangeRequest, MAKELPARAM(to, from))) return fail(kFailed, L"the hook did not answer");
  return kOk;
}

int cmdCombo(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 1, L"combo <id> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  DWORD_PTR selected = 0, count = 0;
  if (!SendMessageTimeoutW(ctl, CB_GETCURSEL, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &selected) ||
      !SendMessageTimeoutW(ctl, CB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count))
    return fail(kTimedOut, L"combo box " + num(id) + L" got no answer in " + num(kSendTimeoutMs) + L" ms");
  say(num((long)(LRESULT)selected));
  for (DWORD_PTR i = 0; i < count && (LRESULT)count > 0; ++i) {
    DWORD_PTR len = 0;
    SendMessageTimeoutW(ctl, CB_GETLBTEXTLEN, i, 0, SMTO_NORMAL, kSendTimeoutMs, &len);
    if ((LRESULT)len < 0) len = 0;
    // An ANSI control reports bytes, never fewer than the UTF-16 units it gives back.
    std::vector<wchar_t> b(len + 2, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(ctl, CB_GETLBTEXT, i, (LPARAM)b.data(), SMTO_NORMAL, kSendTimeoutMs, &got);
    say(escaped(b.data()));
  }
  return kOk;
}

int cmdSelect(const Options& o) {
  long id = 0, index = 0;
  if (int r = needArgs(o, 2, L"select <id> <index> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  if (!parseId(o.positional[1], &index)) return fail(kUsage, L"not an index: " + o.positional[1]);
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  if (!IsWindowEnabled(top) || !IsWindowEnabled(ctl))
    return fail(kFailed, L"the " + whichWindow(o) + L" or its combo box is disabled: a user could not choose");
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(ctl, CB_SETCURSEL, (WPARAM)index, 0, SMTO_NORMAL, kSendTimeoutMs, &result))
    return fail(kTimedOut, L"CB_SETCURSEL to combo box " + num(id) + L" got no answer");
  if ((LRESULT)result != index) return fail(kFailed, L"combo box " + num(id) + L" has no item " + num(index));
  HWND parent = GetParent(ctl);
  PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)ctl);
  PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), (LPARAM)ctl);
  return kOk;
}

int cmdDropdown(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 1, L"dropdown <id> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  PostMessageW(ctl, CB_SHOWDROPDOWN, TRUE, 0);
  return kOk;
}

int cmdDroppedWidth(const Options& o) {
  long id = 0;
  if (int r = needArgs(o, 1, L"dropped-width <id> [--class C]")) return r;
  if (int r = idArg(o, &id)) return r;
  HWND top, ctl;
  if (int r = locate(o, id, &top, &ctl)) return r;
  DWORD_PTR width = 0;
  if (!SendMessageTimeoutW(ctl, CB_GETDROPPEDWIDTH, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &width))
    return fail(kTimedOut, L"CB_GETDROPPEDWIDTH to combo box " + num(id) + L" got no answer");
  say(num((long)(LRESULT)width));
  return kOk;
}

// The real pointer and button, as a user's hand moves them: the program reads the pointer with GetCursorPos.
int cmdMouse(const Options& o, const std::wstring& what) {
  bool needsPoint = what == L"mouse-move" || what == L"mouse-click";
  if (o.positional.size() != 0 && o.positional.size() != 2)
    return fail(kUsage, L"usage: " + what + L" <x> <y> [--class C]");
  if (needsPoint && o.positional.size() != 2) return fail(kUsage, L"usage: " + what + L" <x> <y> [--class C]");
  if (o.positional.size() == 2) {
    long x = 0, y = 0;
    if (!parseId(o.positional[0], &x) || !parseId(o.positional[1], &y))
      return fail(kUsage, L"not a point: " + o.positional[0] + L" " + o.positional[1]);
    HWND top, ctl;
    if (int r = locate(o, 0, &top, &ctl)) return r;
    POINT p = {x, y};
    ClientToScreen(top, &p);
    if (!SetCursorPos(p.x, p.y)) return fail(kFailed, L"SetCursorPos failed, error " + num(GetLastError()));
    Sleep(50);
  }
  auto button = [](DWORD flag) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flag;
    return SendInput(1, &in, sizeof in) == 1;
  };
  if ((what == L"mouse-down" || what == L"mouse-click") && !button(MOUSEEVENTF_LEFTDOWN))
    return fail(kFailed, L"SendInput (button down) failed, error " + num(GetLastError()));
  if (what == L"mouse-click") Sleep(50);
  if ((what == L"mouse-up" || what == L"mouse-click") && !button(MOUSEEVENTF_LEFTUP))
    return fail(kFailed, L"SendInput (button up) failed, error " + num(GetLastError()));
  return kOk;
}

HWND findPopupMenu(DWORD pid) {
  for (HWND h : topLevelWindows())
    if (IsWindowVisible(h) && classOf(h) == L"#32768" && processOf(h) == pid) return h;
  return nullptr;
}

// Posted, so the program's own loop dispatches it and the menu's modal loop runs inside that dispatch.
// WM_CANCELMODE is what the window's default procedure ends a menu loop with.
int cmdHoldSysMenu(const Options& o) {
  long ms = 0;
  if (int r = needArgs(o, 1, L"hold-sysmenu <ms> [--class C]")) return r;
  if (!parseId(o.positional[0], &ms) || ms < 0) return fail(kUsage, L"not milliseconds: " + o.positional[0]);
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  DWORD pid = processOf(top);
  if (!PostMessageW(top, WM_SYSCOMMAND, SC_KEYMENU, L' '))
    return fail(kFailed, L"PostMessage failed, error " + num(GetLastError()));
  if (!waitUntil(o.timeoutMs, [&] { return findPopupMenu(pid) != nullptr; }))
    return fail(kTimedOut, L"no system menu opened within " + num(o.timeoutMs) + L" ms");
  DWORD opened = GetTickCount();
  Sleep((DWORD)ms);
  bool stillOpen = findPopupMenu(pid) != nullptr;
  PostMessageW(top, WM_CANCELMODE, 0, 0);
  if (!waitUntil(o.timeoutMs, [&] { return findPopupMenu(pid) == nullptr; }))
    return fail(kTimedOut, L"the system menu was still open " + num(o.timeoutMs) + L" ms after WM_CANCELMODE");
  if (!stillOpen) return fail(kFailed, L"the system menu closed before " + num(ms) + L" ms");
  say(num((long)(GetTickCount() - opened)));
  return kOk;
}

int cmdOwner(const Options& o) {
  if (int r = needArgs(o, 0, L"owner [--class C] [--title T]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  HWND owner = GetWindow(top, GW_OWNER);
  say(owner ? classOf(owner) + L"\t" + escaped(captionOf(owner)) : L"-");
  return kOk;
}

int cmdAnswers(const Options& o) {
  if (int r = needArgs(o, 0, L"answers [--class C] [--for ms]")) return r;
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  LARGE_INTEGER frequency, start, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  auto ms = [&](const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    return 1000.0 * double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
  };
  double longest = 0;
  long answered = 0;
  for (;;) {
    QueryPerformanceCounter(&before);
    if (ms(start, before) >= o.forMs) break;
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result)) ++answered;
    QueryPerformanceCounter(&after);
    if (ms(before, after) > longest) longest = ms(before, after);
    Sleep(2);
  }
  wchar_t line[64];
  swprintf(line, 64, L"%.1f %ld", longest, answered);
  say(line);
  return kOk;
}

int cmdMove(const Options& o) {
  if (int r = needArgs(o, 2, L"move <x> <y> [--class C] [--title T]")) return r;
  long x = 0, y = 0;
  if (!parseId(o.positional[0], &x) || !parseId(o.positional[1], &y)) return fail(kUsage, L"not a point");
  HWND top, ctl;
  if (int r = locate(o, 0, &top, &ctl)) return r;
  // Asynchronous: a window whose thread is held does not hold the driver; the wait below is bounded.
  SetWindowPos(top, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  RECT r;
  if (!waitUntil(o.timeoutMs, [&] { return GetWindowRect(top, &r) && r.left == x && r.top == y; }))
    return fail(kTimedOut, L"the " + whichWindow(o) + L" was not moved within " + num(o.timeoutMs) + L" ms");
  return kOk;
}

// The click is posted as a user's would be queued; the edit's text is asked for by sent messages, which the
// program answers whenever its thread looks at its queue, so the first empty answer follows the click's handling.
int cmdTimeClick(const Options& o) {
  if (int r = needArgs(o, 3, L"time-click <id> <edit-id> <count> [--class C]")) return r;
  long id = 0, editId = 0, count = 0;
  if (!parseId(o.positional[0], &id) || !parseId(o.positional[1], &editId) || !parseId(o.positional[2], &count))
    return fail(kUsage, L"usage: time-click <id> <edit-id> <count> [--class C]");
  HWND top, button, edit;
  if (int r = locate(o, id, &top, &button)) return r;
  if (int r = locate(o, editId, &top, &edit)) return r;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (long i = 0; i < count; ++i) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(edit, WM_SETTEXT, 0, (LPARAM)L"x", SMTO_NORMAL, kSendTimeoutMs, &result))
      return fail(kTimedOut, L"WM_SETTEXT to control " + num(editId) + L" got no answer");
    Sleep(150 + (i * 173) % 500);
    LARGE_INTEGER clicked, seen;
    QueryPerformanceCounter(&clicked);
    if (!PostMessageW(button, BM_CLICK, 0, 0)) return fail(kFailed, L"PostMessage failed");
    // Polled each millisecond: the usual 25 ms poll would be half of what is measured.
    DWORD_PTR length = 1;
    DWORD start = GetTickCount();
    bool empty = false;
    while (!empty && GetTickCount() - start < o.timeoutMs) {
      empty = SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &length) && length == 0;
      if (!empty) Sleep(1);
    }
    QueryPerformanceCounter(&seen);
    if (!empty) return fail(kTimedOut, L"the click on control " + num(id) + L" was not handled within " +
                                           num(o.timeoutMs) + L" ms");
    wchar_t line[32];
    swprintf(line, 32, L"%.1f", 1000.0 * (seen.QuadPart - clicked.QuadPart) / frequency.QuadPart);
    say(line);
  }
  return kOk;
}

bool parseMs(const wchar_t* s, DWORD* out) {
  wchar_t* end = nullptr;
  long v = wcstol(s, &end, 10);
  if (!*s || *end || v < 0) return false;
  *out = (DWORD)v;
  return true;
}

int parseOptions(int argc, wchar_t** argv, Options* o) {
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == L"--class" && hasValue) o->cls = argv[++i];
    else if (a == L"--title" && hasValue) o->title = argv[++i], o->hasTitle = true;
    else if (a == L"--timeout" && hasValue) {
      if (!parseMs(argv[++i], &o->timeoutMs)) return fail(kUsage, L"--timeout wants milliseconds");
    } else if (a == L"--for" && hasValue) {
      if (!parseMs(argv[++i], &o->forMs)) return fail(kUsage, L"--for wants milliseconds");
    } else if (a == L"--control-class" && hasValue) {
      o->controlClass = argv[++i];
    } else if (a == L"--tag" && hasValue) {
      o->tag = argv[++i];
    } else if (a.size() > 2 && a.compare(0, 2, L"--") == 0) {
      return fail(kUsage, L"unknown option or missing value: " + a);
    } else {
      o->positional.push_back(a);
    }
  }
  return kOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return fail(kUsage, L"usage: driver <command> [arguments] (see driver.cpp)");
  Options o;
  if (int r = parseOptions(argc, argv, &o)) return r;
  std::wstring c = argv[1];
  if (c == L"wait-window") return cmdWaitWindow(o);
  if (c == L"wait-gone") return cmdWaitGone(o);
  if (c == L"click") return cmdClick(o);
  if (c == L"send-click") return cmdSendClick(o);
  if (c == L"set-text") return cmdSetText(o);
  if (c == L"get-text") return cmdGetText(o);
  if (c == L"rect") return cmdRect(o);
  if (c == L"client") return cmdClient(o);
  if (c == L"client-origin") return cmdClientOrigin(o);
  if (c == L"wait-msgbox") return cmdWaitMsgBox(o);
  if (c == L"answer-msgbox") return cmdAnswerMsgBox(o);
  if (c == L"no-msgbox") return cmdNoMsgBox(o);
  if (c == L"close") return cmdClose(o);
  if (c == L"is-enabled") return cmdIsEnabled(o);
  if (c == L"exists") return cmdExists(o);
  if (c == L"list-windows") return cmdListWindows(o);
  if (c == L"foreground") return cmdForeground(o);
  if (c == L"activate") return cmdActivate(o);
  if (c == L"minimize") return cmdMinimize(o);
  if (c == L"is-iconic") return cmdIsIconic(o);
  if (c == L"children") return cmdChildren(o);
  if (c == L"combo") return cmdCombo(o);
  if (c == L"fit") return cmdFit(o);
  if (c == L"dpi-change") return cmdDpiChange(o);
  if (c == L"select") return cmdSelect(o);
  if (c == L"dropdown") return cmdDropdown(o);
  if (c == L"hold-sysmenu") return cmdHoldSysMenu(o);
  if (c == L"owner") return cmdOwner(o);
  if (c == L"move") return cmdMove(o);
  if (c == L"time-click") return cmdTimeClick(o);
  if (c == L"dropped-width") return cmdDroppedWidth(o);
  if (c == L"answers") return cmdAnswers(o);
  if (c == L"mouse-move" || c == L"mouse-down" || c == L"mouse-up" || c == L"mouse-click") return cmdMouse(o, c);
  return fail(kUsage, L"unknown command: " + c);
}
