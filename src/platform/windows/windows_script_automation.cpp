#include "platform/windows/windows_script_automation.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "platform/windows/powershell.h"

namespace quillon::platform {
namespace {

constexpr std::string_view kKeyboardType = R"(Add-Type -TypeDefinition @"
using System;
using System.Runtime.InteropServices;
public class Keyboard {
    [DllImport("user32.dll")]
    public static extern void keybd_event(byte bVk, byte bScan, uint dwFlags, UIntPtr dwExtraInfo);
}
"@
$KEYDOWN = 0x0000
$KEYUP = 0x0002
$VK_CONTROL = 0x11
$VK_V = 0x56
$VK_RETURN = 0x0D
$VK_LWIN = 0x5B
$VK_S = 0x53
$VK_W = 0x57
)";

// A key down or up through the Keyboard class, scan code 0 and no extra info.
std::string key_event(std::string_view key, bool down) {
  return fmt::format("[Keyboard]::keybd_event({}, 0, {}, [UIntPtr]::Zero)\n", key,
                     down ? "$KEYDOWN" : "$KEYUP");
}

// modifier down, key down, 50 ms, key up, modifier up.
std::string chord(std::string_view modifier, std::string_view key) {
  return key_event(modifier, true) + key_event(key, true) + "Start-Sleep -Milliseconds 50\n" +
         key_event(key, false) + key_event(modifier, false);
}

std::string set_clipboard(const std::string& text) {
  return "Set-Clipboard -Value '" + escape_single_quotes(text) + "'\n";
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string_view::npos; start = at + sep.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// A decimal number with an optional leading '+' (and '-' where T is signed).
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  if (text.front() == '-' && (plus || !std::numeric_limits<T>::is_signed || text.size() == 1))
    return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The Unicode White_Space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

std::string_view trim_white_space(std::string_view text) {
  for (bool again = true; again;) {
    again = false;
    for (auto ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        again = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        again = true;
      }
    }
  }
  return text;
}

constexpr std::string_view kFrontmostScript = R"(Add-Type -TypeDefinition @"
using System;
using System.Runtime.InteropServices;
using System.Text;
public class Win32 {
    [DllImport("user32.dll")]
    public static extern IntPtr GetForegroundWindow();
    [DllImport("user32.dll", CharSet = CharSet.Unicode)]
    public static extern int GetWindowText(IntPtr hWnd, StringBuilder text, int count);
    [DllImport("user32.dll")]
    public static extern uint GetWindowThreadProcessId(IntPtr hWnd, out uint processId);
    [DllImport("user32.dll")]
    public static extern bool GetWindowRect(IntPtr hWnd, out RECT rect);
}
[StructLayout(LayoutKind.Sequential)]
public struct RECT {
    public int Left;
    public int Top;
    public int Right;
    public int Bottom;
}
"@
$window = [Win32]::GetForegroundWindow()
$builder = New-Object System.Text.StringBuilder 256
[void][Win32]::GetWindowText($window, $builder, 256)
$title = $builder.ToString()
$processId = [uint32]0
[void][Win32]::GetWindowThreadProcessId($window, [ref]$processId)
$process = Get-Process -Id $processId -ErrorAction SilentlyContinue
$appName = if ($process) { $process.ProcessName } else { 'Unknown' }
$rect = New-Object RECT
[void][Win32]::GetWindowRect($window, [ref]$rect)
$x = $rect.Left
$y = $rect.Top
$width = $rect.Right - $rect.Left
$height = $rect.Bottom - $rect.Top
Write-Output "$appName|$title|$x|$y|$width|$height"
)";

constexpr std::string_view kRunningAppsScript =
    R"($native = Add-Type -MemberDefinition '[DllImport("user32.dll")] public static extern IntPtr GetForegroundWindow();' -Name 'Win32' -Namespace 'Native' -PassThru
$foreground = $native::GetForegroundWindow()
$foregroundName = (Get-Process | Where-Object { $_.MainWindowHandle -eq $foreground } | Select-Object -First 1).ProcessName
Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | ForEach-Object {
    $name = $_.ProcessName
    $isActive = if ($name -eq $foregroundName) { 'true' } else { 'false' }
    Write-Output "$name|||$isActive"
}
)";

// The class that the window actions import, with the user32 functions `declarations`.
std::string win32_type(std::string_view declarations) {
  return fmt::format(R"(Add-Type -TypeDefinition @"
using System;
using System.Runtime.InteropServices;
public class Win32 {{
{}}}
"@
)",
                     declarations);
}

// The processes whose name equals `name`, ignoring case as Get-Process does. Get-Process -Name
// would take the phone's text as a wildcard pattern ("*", "?", "[a-z]"); -eq compares it as it is.
std::string processes_named(const std::string& name) {
  return "Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.ProcessName -eq '" +
         escape_single_quotes(name) + "' }";
}

constexpr std::string_view kGetForegroundWindow =
    "    [DllImport(\"user32.dll\")]\n    public static extern IntPtr GetForegroundWindow();\n";
constexpr std::string_view kShowWindow =
    "    [DllImport(\"user32.dll\")]\n"
    "    public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);\n";

}  // namespace

std::vector<std::string_view> split_output_lines(std::string_view output) {
  std::vector<std::string_view> lines = split_all(output, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

std::optional<DesktopApp> parse_running_app_line(std::string_view line) {
  auto parts = split_all(line, "|||");
  if (parts.size() < 2) return std::nullopt;
  DesktopApp app;
  app.name = std::string(parts[0]);
  app.is_active = parts[1] == "true";
  return app;
}

std::optional<AppWindow> parse_window_line(std::string_view line) {
  auto parts = split_all(line, ":::");
  if (parts.size() < 2) return std::nullopt;
  AppWindow item;
  item.index = parse_decimal<std::uint64_t>(parts[0]).value_or(1);
  item.title = std::string(parts[1]);
  item.is_minimized = parts.size() > 2 && parts[2] == "true";
  return item;
}

std::optional<FrontWindow> parse_frontmost_output(std::string_view output) {
  auto parts = split_all(trim_white_space(output), "|");
  if (parts.size() < 6) return std::nullopt;
  auto number = [&](size_t i) { return parse_decimal<std::int32_t>(parts[i]).value_or(0); };
  return FrontWindow{
      std::string(parts[0]), std::string(parts[1]), number(2), number(3), number(4), number(5)};
}

Result<std::vector<DesktopApp>> WindowsScriptAutomation::running_apps() {
  auto out = run_powershell_output(std::string(kRunningAppsScript));
  if (!out) return Error{out.error()};
  std::vector<DesktopApp> apps;
  for (auto line : split_output_lines(*out)) {
    if (auto app = parse_running_app_line(line)) apps.push_back(std::move(*app));
  }
  return apps;
}

Result<std::vector<AppWindow>> WindowsScriptAutomation::app_windows(const std::string& app_name) {
  // $($index) and $($title): a bare "$index:" would read as a drive-qualified variable.
  auto script = fmt::format(R"($index = 1
{} | Where-Object {{ $_.MainWindowTitle -ne '' }} | ForEach-Object {{
    $title = $_.MainWindowTitle
    Write-Output "$($index):::$($title):::false"
    $index = $index + 1
}}
)",
                            processes_named(app_name));
  auto out = run_powershell_output(script);
  if (!out) return Error{out.error()};
  std::vector<AppWindow> windows;
  for (auto line : split_output_lines(*out)) {
    if (auto item = parse_window_line(line)) windows.push_back(std::move(*item));
  }
  return windows;
}

Result<std::optional<FrontWindow>> WindowsScriptAutomation::frontmost_window() {
  auto out = run_powershell_output(std::string(kFrontmostScript));
  if (!out) return Error{out.error()};
  return parse_frontmost_output(*out);
}

bool WindowsScriptAutomation::focus_app(const std::string& app_name) {
  auto script = fmt::format(
      R"($process = {} | Where-Object {{ $_.MainWindowHandle -ne 0 }} | Select-Object -First 1
if ($process) {{
{}    [void][Win32]::ShowWindow($process.MainWindowHandle, 9)
    [void][Win32]::SetForegroundWindow($process.MainWindowHandle)
}}
)",
      processes_named(app_name),
      win32_type(std::string("    [DllImport(\"user32.dll\")]\n"
                             "    public static extern bool SetForegroundWindow(IntPtr hWnd);\n") +
                 std::string(kShowWindow)));
  return run_powershell(script);
}

bool WindowsScriptAutomation::maximize_window() {
  return run_powershell(win32_type(std::string(kGetForegroundWindow) + std::string(kShowWindow)) +
                        "$window = [Win32]::GetForegroundWindow()\n"
                        "[void][Win32]::ShowWindow($window, 3)\n");
}

bool WindowsScriptAutomation::resize_window(std::int32_t width, std::int32_t height) {
  return run_powershell(
      win32_type(std::string(kGetForegroundWindow) +
                 "    [DllImport(\"user32.dll\")]\n"
                 "    public static extern bool MoveWindow(IntPtr hWnd, int X, int Y, int nWidth, "
                 "int nHeight, bool bRepaint);\n") +
      "$window = [Win32]::GetForegroundWindow()\n" +
      fmt::format("[void][Win32]::MoveWindow($window, 0, 0, {}, {}, $true)\n", width, height));
}

bool WindowsScriptAutomation::close_window() {
  return run_powershell(std::string(kKeyboardType) + chord("$VK_CONTROL", "$VK_W"));
}

bool WindowsScriptAutomation::quit_app(const std::string& app_name) {
  // taskkill's /IM would read the name as a pattern ("*" is every process of the user), so the
  // processes are chosen by their exact name and ended by id. No such process: taskkill's own
  // "not found" code.
  return run_powershell(fmt::format(R"($ids = @({} | ForEach-Object {{ $_.Id }})
if ($ids.Count -eq 0) {{ exit 128 }}
$arguments = @($ids | ForEach-Object {{ '/PID'; "$_" }}) + '/F'
& taskkill $arguments
exit $LASTEXITCODE
)",
                                    processes_named(app_name)));
}

bool WindowsScriptAutomation::paste_text(const std::string& text, bool then_enter) {
  std::string script = set_clipboard(text) + std::string(kKeyboardType) +
                       "Start-Sleep -Milliseconds 100\n" + chord("$VK_CONTROL", "$VK_V");
  if (then_enter) {
    script += "Start-Sleep -Milliseconds 200\n" + key_event("$VK_RETURN", true) +
              "Start-Sleep -Milliseconds 50\n" + key_event("$VK_RETURN", false);
  }
  return run_powershell(script);
}

bool WindowsScriptAutomation::press_key(const PressKeyCode& key) {
  return run_powershell(std::string(kKeyboardType) + key_event(key.virtual_key, true) +
                        "Start-Sleep -Milliseconds 50\n" + key_event(key.virtual_key, false));
}

bool WindowsScriptAutomation::spotlight_search(const std::string& query) {
  return run_powershell(set_clipboard(query) + std::string(kKeyboardType) +
                        chord("$VK_LWIN", "$VK_S") + "Start-Sleep -Milliseconds 300\n" +
                        chord("$VK_CONTROL", "$VK_V"));
}

}  // namespace quillon::platform
