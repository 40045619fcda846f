// The jobs over the PowerShell backend, with stand-in powershell and taskkill programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/keyboard_jobs.h"
#include "control/window_jobs.h"
#include "platform/windows/windows_script_automation.h"
#include "support/standin.h"
#include "support/stdout_capture.h"

namespace quillon {
namespace {

using platform::AppWindow;
using platform::DesktopApp;
using platform::FrontWindow;
using platform::parse_frontmost_output;
using platform::parse_running_app_line;
using platform::parse_window_line;
using ::testing::HasSubstr;
using ::testing::Not;

class WindowsScriptJobs : public ::testing::Test {
 protected:
  test::Standin standin_;
  platform::WindowsScriptAutomation desktop_;
};

TEST(ParseWindowLine, ReadsIndexTitleAndMinimisedByPosition) {
  struct Case {
    std::string line;
    std::optional<AppWindow> item;
  } cases[] = {
      {"abc:::Title", AppWindow{1, "Title", false}},
      {"5:::Ti:::tle:::true", AppWindow{5, "Ti", false}},
      {"3:::", AppWindow{3, "", false}},
      {"2:::Doc:::true", AppWindow{2, "Doc", true}},
      {"+7::: x ", AppWindow{7, " x ", false}},
      {"-1:::a", AppWindow{1, "a", false}},
      {"+:::a", AppWindow{1, "a", false}},
      {"18446744073709551616:::big", AppWindow{1, "big", false}},
      {"no separator", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_line(c.line), c.item) << c.line;
}

TEST(ParseRunningAppLine, NeedsTwoPartsAndReadsExactlyTrue) {
  EXPECT_EQ(parse_running_app_line(" Code |||true|||x"), (DesktopApp{" Code ", true}));
  EXPECT_EQ(parse_running_app_line("Code|||True"), (DesktopApp{"Code", false}));
  EXPECT_EQ(parse_running_app_line("Code|||"), (DesktopApp{"Code", false}));
  EXPECT_EQ(parse_running_app_line("Code||true"), std::nullopt);
}

TEST(ParseFrontmostOutput, ReadsSixPartsByPosition) {
  struct Case {
    std::string out;
    std::optional<FrontWindow> info;
  } cases[] = {
      {"\r\n Code|main.cpp|10|-20|+300|400\r\n",
       FrontWindow{"Code", "main.cpp", 10, -20, 300, 400}},
      // A title with a bar shifts the numbers.
      {"App|a|b|5|6|7|8", FrontWindow{"App", "a", 0, 5, 6, 7}},
      {"A|t|x|-|+| 4", FrontWindow{"A", "t", 0, 0, 0, 0}},
      {"A|t|2147483648|-2147483648|+-1|1", FrontWindow{"A", "t", 0, INT32_MIN, 0, 1}},
      {"A|t|1|2|3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frontmost_output(c.out), c.info) << c.out;
}

TEST_F(WindowsScriptJobs, RunningAppsMarkTerminalsAndDropLaterDuplicates) {
  standin_.set_output(
      "Code|||false\r\nTerminal|||true\nterminal|||false\nCode|||true\nnoise\nTerminalX|||false");
  auto apps = get_running_apps(desktop_);
  EXPECT_EQ(apps, (std::vector<RunningApp>{{"Code", {}, false, false},
                                           {"Terminal", {}, true, true},
                                           {"terminal", {}, false, false},
                                           {"TerminalX", {}, false, false}}));
  std::string script = standin_.only_script();
  EXPECT_THAT(script, HasSubstr("-Name 'Win32' -Namespace 'Native' -PassThru"));
  EXPECT_THAT(script, HasSubstr("Write-Output \"$name|||$isActive\""));
}

TEST_F(WindowsScriptJobs, AppWindowsEscapeTheNameAndKeepTheLinesInOrder) {
  standin_.set_output("1:::Bob's doc:::false\n2:::Other:::false\n");
  auto windows = get_app_windows("Bob's \u2019app", desktop_);
  EXPECT_EQ(windows, (std::vector<WindowListItem>{{1, "Bob's doc", false}, {2, "Other", false}}));
  EXPECT_THAT(standin_.only_script(),
              HasSubstr("Where-Object { $_.ProcessName -eq 'Bob''s \u2019\u2019app' }"));
}

TEST_F(WindowsScriptJobs, StartFailuresPrintTheirLineAndGiveEmptyResults) {
  standin_.put_on_path(false);
  test::StderrCapture err_capture;
  EXPECT_TRUE(get_running_apps(desktop_).empty());
  EXPECT_TRUE(get_app_windows("Bob's", desktop_).empty());
  EXPECT_EQ(get_window_info(desktop_), std::nullopt);
  EXPECT_FALSE(desktop_.focus_app("x"));
  std::string err = err_capture.stop();
  EXPECT_THAT(err, HasSubstr("Failed to get running apps: "));
  EXPECT_THAT(err, HasSubstr("Failed to get windows for Bob's: "));
  EXPECT_THAT(err, HasSubstr("Failed to get frontmost window: "));

  test::StdoutCapture capture;
  maximize_window(desktop_);
  quit_app("x", desktop_);
  type_text("x", desktop_);
  press_key("enter", desktop_);
  EXPECT_EQ(capture.stop(),
            "MaximizeWindow result: false\nQuitApp result: false\nTypeText result: false\n"
            "PressKey result: false\n");
}

TEST_F(WindowsScriptJobs, FocusAndGetWindowFocusesWaitsAndReportsTheCentre) {
  standin_.set_output("Code|main.cpp|10|20|101|51\n");
  test::StdoutCapture capture;
  auto start = std::chrono::steady_clock::now();
  auto info = focus_and_get_window("co\u2019de", desktop_);
  auto waited = std::chrono::steady_clock::now() - start;
  std::string out = capture.stop();
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_EQ(info, (AppWindowInfo{"Code", "main.cpp", 10, 20, 101, 51}));
  EXPECT_THAT(out, HasSubstr("[SystemControl] focus_and_get_window: Getting window info for "
                             "'co\u2019de'\n[SystemControl] Calling focus_app for 'co\u2019de'\n"));
  EXPECT_THAT(out, HasSubstr("[SystemControl] App mismatch: frontmost='Code', "
                             "target='co\u2019de'. Skipping click.\n"));
  auto runs = standin_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_THAT(runs[0].args[2], HasSubstr("$_.ProcessName -eq 'co\u2019\u2019de'"));
  EXPECT_THAT(runs[0].args[2], HasSubstr("ShowWindow($process.MainWindowHandle, 9)"));
  EXPECT_THAT(runs[1].args[2], HasSubstr("\"$appName|$title|$x|$y|$width|$height\""));

  // Either name containing the other matches, without regard to case; an empty name always.
  for (std::string name : {"CODE", "visual code studio", ""}) {
    test::StdoutCapture matched_capture;
    focus_and_get_window(name, desktop_);
    EXPECT_THAT(matched_capture.stop(),
                HasSubstr("[SystemControl] App matched: 'Code' == '" + name +
                          "'. Window at (10, 20), clicking center (60, 45)\n"));
  }
}

TEST(WindowInfoReply, PrintsTheDebugFormAndFallsBackToNone) {
  test::StdoutCapture capture;
  EXPECT_EQ(finish_window_info(std::optional<AppWindowInfo>(
                AppWindowInfo{"Code", "say \"hi\"\\\n\t\x01", -1, 2, 3, 4})),
            (AppWindowInfo{"Code", "say \"hi\"\\\n\t\x01", -1, 2, 3, 4}));
  EXPECT_EQ(finish_window_info(std::optional<AppWindowInfo>{}), std::nullopt);
  EXPECT_EQ(finish_window_info(err("the job ended abnormally")), std::nullopt);
  EXPECT_EQ(capture.stop(),
            "WindowInfo: Some(AppWindowInfo { app_name: \"Code\", window_title: "
            "\"say \\\"hi\\\"\\\\\\n\\t\\u{1}\", x: -1, y: 2, width: 3, height: 4 })\n"
            "WindowInfo: None\nWindowInfo: None\n");
}

TEST(QueryReplies, UseTheirDefaultsWhenTheJobEndedAbnormally) {
  test::StdoutCapture capture;
  EXPECT_TRUE(finish_get_running_apps(err("the job ended abnormally")).empty());
  EXPECT_EQ(finish_get_running_apps(std::vector<RunningApp>(2)).size(), 2u);
  EXPECT_TRUE(finish_get_app_windows(err("the job ended abnormally")).empty());
  EXPECT_EQ(capture.stop(),
            "GetRunningApps result: 0 apps (including CLI tools)\n"
            "GetRunningApps result: 2 apps (including CLI tools)\n"
            "GetAppWindows result: 0 windows\n");
  EXPECT_TRUE(finish_focus_app(err("the job ended abnormally")));
  EXPECT_TRUE(finish_focus_app(false));
}

TEST_F(WindowsScriptJobs, WindowActionsRunTheirScriptsAndPrintTheResult) {
  test::StdoutCapture capture;
  maximize_window(desktop_);
  resize_window(-5, 300, desktop_);
  close_window(desktop_);
  standin_.set_exit(1);
  focus_app_window("Bob's", 3, desktop_);
  EXPECT_EQ(capture.stop(),
            "MaximizeWindow result: true\nResizeWindow result: true\nCloseWindow result: true\n"
            "FocusAppWindow result: false\n");
  auto runs = standin_.runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_THAT(runs[0].args[2], HasSubstr("ShowWindow($window, 3)"));
  EXPECT_THAT(runs[1].args[2], HasSubstr("MoveWindow($window, 0, 0, -5, 300, $true)"));
  EXPECT_THAT(runs[2].args[2],
              HasSubstr("keybd_event($VK_CONTROL, 0, $KEYDOWN, [UIntPtr]::Zero)\n"
                        "[Keyboard]::keybd_event($VK_W, 0, $KEYDOWN, [UIntPtr]::Zero)\n"
                        "Start-Sleep -Milliseconds 50\n"
                        "[Keyboard]::keybd_event($VK_W, 0, $KEYUP, [UIntPtr]::Zero)\n"
                        "[Keyboard]::keybd_event($VK_CONTROL, 0, $KEYUP, [UIntPtr]::Zero)\n"));
  EXPECT_THAT(runs[2].args[2], HasSubstr("$VK_W = 0x57"));
  EXPECT_THAT(runs[3].args[2], HasSubstr("-eq 'Bob''s'"));
}

TEST_F(WindowsScriptJobs, QuitAppEndsTheProcessesOfThatExactNameByIdThroughTaskkill) {
  test::StdoutCapture capture;
  quit_app("my app'; rm", desktop_);
  standin_.set_exit(128);
  quit_app("x", desktop_);
  EXPECT_EQ(capture.stop(), "QuitApp result: true\nQuitApp result: false\n");
  auto runs = standin_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "powershell");
  const std::string& script = runs[0].args[2];
  EXPECT_THAT(script, HasSubstr("$_.ProcessName -eq 'my app''; rm' } | ForEach-Object { $_.Id }"));
  EXPECT_THAT(script, HasSubstr("if ($ids.Count -eq 0) { exit 128 }"));
  EXPECT_THAT(script, HasSubstr("'/PID'; \"$_\""));
  EXPECT_THAT(script, HasSubstr("& taskkill $arguments\nexit $LASTEXITCODE\n"));
}

// Get-Process -Name and taskkill /IM read wildcards: "*" would be every process of the user.
TEST_F(WindowsScriptJobs, ANameFromThePhoneIsComparedAsItIsNeverAsAPattern) {
  const std::string name = "*?[a-z]'";
  const std::string comparison = "$_.ProcessName -eq '*?[a-z]'''";
  test::StdoutCapture capture;
  get_app_windows(name, desktop_);
  (void)desktop_.focus_app(name);
  focus_app_window(name, 1, desktop_);
  quit_app(name, desktop_);
  (void)focus_and_get_window(name, desktop_);  // its second script reads the foreground window
  capture.stop();
  auto runs = standin_.runs();
  ASSERT_EQ(runs.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(runs[i].program, "powershell");
    std::string script = runs[i].args[2];
    size_t at = script.find(comparison);
    ASSERT_NE(at, std::string::npos) << script;
    script.erase(at, comparison.size());
    // Outside the one comparison, no wildcard character and no part of the name is left.
    EXPECT_EQ(script.find_first_of("*?"), std::string::npos) << script;
    EXPECT_THAT(script, Not(HasSubstr("[a-z]")));
    EXPECT_THAT(script, Not(HasSubstr("-Name")));
  }
  EXPECT_THAT(runs[5].args[2], Not(HasSubstr("[a-z]")));
}

TEST_F(WindowsScriptJobs, PastesPutTheEscapedTextOnTheClipboardAndPressEnterOnce) {
  std::string text = "it's \u2019quoted\u2019 \"x\"\nline 2";
  test::StdoutCapture capture;
  type_text(text, desktop_);
  type_text_and_enter(text, desktop_);
  spotlight_search("it's", desktop_);
  EXPECT_EQ(capture.stop(), "TypeText result: true\nTypeTextAndEnter result: true\n");
  auto runs = standin_.runs();
  ASSERT_EQ(runs.size(), 3u);
  std::string clip = "Set-Clipboard -Value 'it''s \u2019\u2019quoted\u2019\u2019 \"x\"\nline 2'\n";
  EXPECT_TRUE(runs[0].args[2].starts_with(clip));
  EXPECT_THAT(runs[0].args[2], HasSubstr("Start-Sleep -Milliseconds 100\n"));
  EXPECT_THAT(runs[0].args[2], Not(HasSubstr("VK_RETURN,")));
  EXPECT_TRUE(runs[1].args[2].starts_with(clip));
  EXPECT_THAT(runs[1].args[2],
              HasSubstr("Start-Sleep -Milliseconds 200\n"
                        "[Keyboard]::keybd_event($VK_RETURN, 0, $KEYDOWN, [UIntPtr]::Zero)\n"
                        "Start-Sleep -Milliseconds 50\n"
                        "[Keyboard]::keybd_event($VK_RETURN, 0, $KEYUP, [UIntPtr]::Zero)\n"));
  const std::string& search = runs[2].args[2];
  EXPECT_TRUE(search.starts_with("Set-Clipboard -Value 'it''s'\n"));
  auto win = search.find("keybd_event($VK_LWIN, 0, $KEYDOWN");
  auto pause = search.find("Start-Sleep -Milliseconds 300");
  auto paste = search.find("keybd_event($VK_V, 0, $KEYDOWN");
  EXPECT_LT(win, pause);
  EXPECT_LT(pause, paste);
  EXPECT_EQ(search.find("Start-Sleep -Milliseconds 100"), std::string::npos);
}

TEST_F(WindowsScriptJobs, PressKeyLowerCasesTheNameAndRunsNothingForUnknownOnes) {
  test::StdoutCapture capture;
  for (std::string key : {"ENTER", "Delete", "f1", "a", " up", "up "}) press_key(key, desktop_);
  EXPECT_EQ(capture.stop(),
            "PressKey result: true\nPressKey result: true\nPressKey result: false\n"
            "PressKey result: false\nPressKey result: false\nPressKey result: false\n");
  auto runs = standin_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_THAT(runs[0].args[2], HasSubstr("keybd_event(0x0D, 0, $KEYDOWN, [UIntPtr]::Zero)\n"
                                         "Start-Sleep -Milliseconds 50\n"
                                         "[Keyboard]::keybd_event(0x0D, 0, $KEYUP"));
  EXPECT_THAT(runs[1].args[2], HasSubstr("keybd_event(0x08, 0, $KEYDOWN"));
}

}  // namespace
}  // namespace quillon
