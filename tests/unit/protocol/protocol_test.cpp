#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "protocol/message_writer.h"

namespace quillon {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

struct ReadCase {
  const char* what;
  std::string text;
  WsMessage want;
};

struct RefuseCase {
  const char* what;
  std::string text;
};

// Both sides written out, so that a failure shows what was read.
void expect_reads_as(const std::string& text, const WsMessage& want, const char* what) {
  SCOPED_TRACE(std::string(what) + ": " + text);
  auto got = parse_ws_message(text);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->index(), want.index());
  EXPECT_EQ(to_json_text(*got), to_json_text(want));
  EXPECT_TRUE(*got == want);
}

void expect_refused(const std::string& text, const char* what) {
  auto got = parse_ws_message(text);
  EXPECT_FALSE(got.ok()) << what << ": " << text << " read as " << to_json_text(*got);
}

TEST(ParseWsMessage, AcceptsWhatTheRulesAllow) {
  const ReadCase cases[] = {
      {"unit object ignores extra members", R"({"type":"start_screen_share","foo":1,"bar":[{}]})",
       msg::StartScreenShare{}},
      {"unit array form", R"(["stop_webrtc"])", msg::StopWebRTC{}},
      {"type last, is_external absent", R"({"token":"t","device_name":"d","type":"auth"})",
       msg::Auth{"t", "d", false}},
      {"is_external given", R"({"type":"auth","token":"t","device_name":"d","is_external":true})",
       msg::Auth{"t", "d", true}},
      {"auth array without is_external", R"(["auth","t","d"])", msg::Auth{"t", "d", false}},
      {"auth array with is_external", R"(["auth","t","d",true])", msg::Auth{"t", "d", true}},
      {"negative i32",
       R"({"type":"set_capture_region","x":0,"y":-2147483648,"width":-5,"height":2147483647})",
       msg::SetCaptureRegion{0, std::numeric_limits<std::int32_t>::min(), -5,
                             std::numeric_limits<std::int32_t>::max()}},
      {"largest u64", R"({"type":"activate_tab","app_name":"a","tab_index":18446744073709551615})",
       msg::ActivateTab{"a", kU64Max}},
      {"screen_info absent", R"({"type":"auth_response","success":true})",
       msg::AuthResponse{true, std::nullopt}},
      {"screen_info null", R"({"type":"auth_response","success":false,"screen_info":null})",
       msg::AuthResponse{false, std::nullopt}},
      {"screen_info null in array form", R"(["auth_response",true,null])",
       msg::AuthResponse{true, std::nullopt}},
      {"screen_info as array", R"(["auth_response",true,[0,4294967295]])",
       msg::AuthResponse{true, ScreenInfo{0, 4294967295u}}},
      {"screen_info as object",
       R"({"type":"auth_response","success":true,"screen_info":{"height":1080,"width":1920,"x":1}})",
       msg::AuthResponse{true, ScreenInfo{1920, 1080}}},
      {"info absent", R"({"type":"window_info"})", msg::WindowInfo{}},
      {"info null in array form", R"(["window_info",null])", msg::WindowInfo{}},
      {"info as array", R"(["window_info",["Term","bash",-1,-2,3,4]])",
       msg::WindowInfo{AppWindowInfo{"Term", "bash", -1, -2, 3, 4}}},
      {"surrounding white space", " \t\r\n{\"type\":\"pty_start\"} \t\r\n", msg::PtyStart{}},
      {"escaped key decoding to type", R"({"\u0074ype":"pty_start"})", msg::PtyStart{}},
      {"escaped tag", R"({"type":"pty\u005Fstart"})", msg::PtyStart{}},
      {"undeclared members ignored, repeated or not",
       R"({"type":"execute","foo":1,"command_id":"x","foo":{"a":[null]},"Command_id":5})",
       msg::Execute{"x"}},
      {"surrogate pair and NUL", R"({"type":"type_text","text":"\ud83d\ude00\u0000/"})",
       msg::TypeText{std::string("\xF0\x9F\x98\x80\0/", 6)}},
      {"empty string", R"({"type":"input","action":"key_type","text":""})",
       msg::Input{input::KeyType{""}}},
      {"action as position 1", R"({"type":"input","action":1,"x":1,"y":2,"button":"left"})",
       msg::Input{input::MouseClick{1, 2, "left"}}},
      {"action first, type last, extra z",
       R"({"action":"mouse_scroll","delta_x":0,"z":9,"delta_y":-3,"type":"input"})",
       msg::Input{input::MouseScroll{0, -3}}},
      {"input array form by name", R"(["input","mouse_up",3,4,"right"])",
       msg::Input{input::MouseUp{3, 4, "right"}}},
      {"input array form by position", R"(["input",6,"hi"])", msg::Input{input::KeyType{"hi"}}},
      {"input position 0", R"(["input",0,-1,-1])", msg::Input{input::MouseMove{-1, -1}}},
      {"command icon absent, null, given",
       R"({"type":"command_list","commands":[{"id":"1","name":"n","command":"c"},)"
       R"({"icon":null,"id":"2","name":"n","command":"c"},["3","n","c","i"]]})",
       msg::CommandList{{Command{"1", "n", "c", std::nullopt}, Command{"2", "n", "c", std::nullopt},
                         Command{"3", "n", "c", "i"}}}},
      {"running app of four elements",
       R"({"type":"running_apps","apps":[["zsh",null,false,true]]})",
       msg::RunningApps{{RunningApp{"zsh", std::nullopt, false, true}}}},
      {"empty list", R"(["directory_contents","/",[]])", msg::DirectoryContents{"/", {}}},
      {"file entry size absent and given",
       R"(["directory_contents","/",[{"name":"d","path":"/d","is_directory":true},["f","/f",false,4096]]])",
       msg::DirectoryContents{
           "/", {FileEntry{"d", "/d", true, std::nullopt}, FileEntry{"f", "/f", false, 4096}}}},
      {"a message only the program writes", R"({"type":"focus_result","success":true})",
       msg::FocusResult{true}},
  };
  for (const auto& c : cases) expect_reads_as(c.text, c.want, c.what);
}

TEST(ParseWsMessage, RefusesWhatTheRulesForbid) {
  const RefuseCase cases[] = {
      // Form of the text.
      {"empty", ""},
      {"only white space", " \n"},
      {"not JSON", "{type:auth}"},
      {"a string", R"("pty_start")"},
      {"a number", "5"},
      {"null", "null"},
      {"two values", R"({"type":"pty_start"}{"type":"pty_start"})"},
      {"text after the value", R"({"type":"pty_start"} x)"},
      {"comma after the value", R"({"type":"pty_start"},)"},
      {"vertical tab is no JSON white space", "{\"type\":\"pty_start\"}\v"},
      {"byte order mark", "\xEF\xBB\xBF{\"type\":\"pty_start\"}"},
      {"trailing comma", R"({"type":"pty_start",})"},
      {"raw control character", "{\"type\":\"type_text\",\"text\":\"a\x01z\"}"},
      {"raw tab", "{\"type\":\"type_text\",\"text\":\"a\tz\"}"},
      {"raw control character in an ignored member", "{\"type\":\"pty_start\",\"x\":\"\x1f\"}"},
      {"lone high surrogate", R"({"type":"type_text","text":"\ud800"})"},
      {"lone low surrogate", R"({"type":"type_text","text":"\udc00"})"},
      {"high surrogate then letter", R"({"type":"type_text","text":"\ud800\u0041"})"},
      {"invalid UTF-8", "{\"type\":\"type_text\",\"text\":\"\xff\"}"},
      // The tag.
      {"no type", R"({"token":"t"})"},
      {"type twice, same value", R"({"type":"pty_start","type":"pty_start"})"},
      {"type twice, one escaped", R"({"type":"pty_start","\u0074ype":"pty_start"})"},
      {"type a number", R"({"type":54})"},
      {"type null", R"({"type":null})"},
      {"capital letter", R"({"type":"Pty_start"})"},
      {"unknown tag", R"({"type":"pty_stop"})"},
      {"tag with a space", R"({"type":"pty_start "})"},
      {"empty array", "[]"},
      {"array tag a number", "[54]"},
      {"array tag unknown", R"(["PTY_START"])"},
      // Fields.
      {"unit array with one more element", R"(["start_screen_share",1])"},
      {"unit array with a null", R"(["start_screen_share",null])"},
      {"is_external null", R"({"type":"auth","token":"t","device_name":"d","is_external":null})"},
      {"is_external null in array form", R"(["auth","t","d",null])"},
      {"field missing", R"({"type":"execute"})"},
      {"field repeated", R"({"type":"execute","command_id":"a","command_id":"a"})"},
      {"string as number", R"({"type":"execute","command_id":1})"},
      {"string as null", R"({"type":"execute","command_id":null})"},
      {"bool as number", R"({"type":"focus_result","success":1})"},
      {"bool as string", R"({"type":"focus_result","success":"true"})"},
      {"i32 with fraction",
       R"({"type":"set_capture_region","x":0,"y":0,"width":100.0,"height":1})"},
      {"i32 with exponent", R"({"type":"set_capture_region","x":0,"y":0,"width":1e2,"height":1})"},
      {"i32 too large",
       R"({"type":"set_capture_region","x":0,"y":0,"width":2147483648,"height":1})"},
      {"i32 too small",
       R"({"type":"set_capture_region","x":-2147483649,"y":0,"width":1,"height":1})"},
      {"i32 as string", R"({"type":"set_capture_region","x":"1","y":0,"width":1,"height":1})"},
      {"u64 negative", R"({"type":"activate_tab","app_name":"a","tab_index":-1})"},
      {"u64 too large",
       R"({"type":"activate_tab","app_name":"a","tab_index":18446744073709551616})"},
      {"u64 fraction", R"({"type":"activate_tab","app_name":"a","tab_index":1.5})"},
      {"array form too few", R"(["execute"])"},
      {"array form too many", R"(["execute","a","b"])"},
      {"auth array too few", R"(["auth","t"])"},
      {"auth array too many", R"(["auth","t","d",true,1])"},
      {"optional record left out of the array form", R"(["auth_response",true])"},
      {"info left out of the array form", R"(["window_info"])"},
      // Records.
      {"screen width negative",
       R"({"type":"auth_response","success":true,"screen_info":{"width":-1,"height":1}})"},
      {"screen width beyond u32", R"(["auth_response",true,[4294967296,1]])"},
      {"record of wrong size", R"(["auth_response",true,[1]])"},
      {"record as a number", R"(["auth_response",true,5])"},
      {"record field repeated", R"(["auth_response",true,{"width":1,"width":1,"height":1}])"},
      {"record field missing",
       R"({"type":"command_list","commands":[{"name":"n","command":"c"}]})"},
      {"running app of three elements", R"({"type":"running_apps","apps":[["zsh",false,true]]})"},
      {"list null", R"({"type":"running_apps","apps":null})"},
      {"list an object", R"({"type":"running_apps","apps":{}})"},
      {"one bad element", R"(["browser_tabs",[[1,"t","u"],[-1,"t","u"]]])"},
      {"info of wrong kind", R"({"type":"window_info","info":"none"})"},
      // The input event.
      {"action 7", R"({"type":"input","action":7,"x":1,"y":2})"},
      {"action -1", R"({"type":"input","action":-1,"x":1,"y":2})"},
      {"action 1.0", R"({"type":"input","action":1.0,"x":1,"y":2,"button":"left"})"},
      {"action as a digit string", R"({"type":"input","action":"1","x":1,"y":2,"button":"left"})"},
      {"action capitalised", R"({"type":"input","action":"Mouse_move","x":1,"y":2})"},
      {"action null", R"({"type":"input","action":null,"x":1,"y":2})"},
      {"action missing", R"({"type":"input","x":1,"y":2})"},
      {"action twice",
       R"({"type":"input","action":"mouse_move","action":"mouse_move","x":1,"y":2})"},
      {"mouse_click without button", R"({"type":"input","action":"mouse_click","x":1,"y":2})"},
      {"field of the event repeated",
       R"({"type":"input","action":"key_press","key":"a","key":"b"})"},
      {"input array without action", R"(["input"])"},
      {"input array too few", R"(["input",0,1])"},
      {"input array too many", R"(["input","key_press","a","b"])"},
  };
  for (const auto& c : cases) expect_refused(c.text, c.what);
}

// levels = nesting of the whole message, its own object counting as level 1.
std::string nested_message(int levels, const std::string& open, const std::string& close,
                           const std::string& inner) {
  std::string text = R"({"type":"pty_start","x":)";
  for (int i = 1; i < levels; ++i) text += open;
  text += inner;
  for (int i = 1; i < levels; ++i) text += close;
  return text + "}";
}

TEST(ParseWsMessage, NestingOf128LevelsIsRefusedAnd127Accepted) {
  struct Shape {
    const char* what;
    std::string open, close, inner;
  };
  const Shape shapes[] = {
      {"empty innermost array", "[", "]", ""},
      {"innermost array with a number", "[", "]", "1"},
      {"empty innermost object", "{\"a\":", "}", "{}"},
      {"innermost object with a member", "{\"a\":", "}", "{\"b\":1}"},
  };
  for (const auto& s : shapes) {
    // The inner value of the object shapes is itself one level.
    int extra = s.inner.starts_with("{") ? 1 : 0;
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(parse_ws_message(nested_message(127 - extra, s.open, s.close, s.inner)).ok());
    EXPECT_FALSE(parse_ws_message(nested_message(128 - extra, s.open, s.close, s.inner)).ok());
    EXPECT_FALSE(parse_ws_message(nested_message(129 - extra, s.open, s.close, s.inner)).ok());
  }
}

struct WriteCase {
  WsMessage message;
  std::string want;
};

TEST(ToJsonText, WritesCompactJsonInDeclarationOrder) {
  const WriteCase cases[] = {
      {msg::AuthResponse{true, ScreenInfo{1920, 1080}},
       R"({"type":"auth_response","success":true,"screen_info":{"width":1920,"height":1080}})"},
      {msg::AuthResponse{false, std::nullopt},
       R"({"type":"auth_response","success":false,"screen_info":null})"},
      {msg::WindowInfo{}, R"({"type":"window_info","info":null})"},
      {msg::WindowInfo{AppWindowInfo{"Term", "bash", -15, 0, 800, 600}},
       R"({"type":"window_info","info":{"app_name":"Term","window_title":"bash","x":-15,"y":0,"width":800,"height":600}})"},
      {msg::Input{input::MouseClick{100, 200, "left"}},
       R"({"type":"input","action":"mouse_click","x":100,"y":200,"button":"left"})"},
      {msg::Input{input::MouseScroll{0, -3}},
       R"({"type":"input","action":"mouse_scroll","delta_x":0,"delta_y":-3})"},
      {msg::RunningApps{}, R"({"type":"running_apps","apps":[]})"},
      {msg::RunningApps{{RunningApp{"Files", "org.files", true, false},
                         RunningApp{"zsh", std::nullopt, false, true}}},
       R"({"type":"running_apps","apps":[{"name":"Files","bundle_id":"org.files","is_active":true,"is_cli":false},{"name":"zsh","bundle_id":null,"is_active":false,"is_cli":true}]})"},
      {msg::StartWebRTC{}, R"({"type":"start_webrtc"})"},
      {msg::MousePosition{-15, 7}, R"({"type":"mouse_position","x":-15,"y":7})"},
      {msg::CommandList{{Command{"1", "List", "ls", std::nullopt}}},
       R"({"type":"command_list","commands":[{"id":"1","name":"List","command":"ls","icon":null}]})"},
      {msg::DirectoryContents{
           "/h", {FileEntry{"d", "/h/d", true, std::nullopt}, FileEntry{"f", "/h/f", false, 4096}}},
       R"({"type":"directory_contents","path":"/h","entries":[{"name":"d","path":"/h/d","is_directory":true,"size":null},{"name":"f","path":"/h/f","is_directory":false,"size":4096}]})"},
      {msg::ActivateTerminalTab{"t", 0, kU64Max},
       R"({"type":"activate_terminal_tab","app_name":"t","window_index":0,"tab_index":18446744073709551615})"},
      {msg::Auth{"t", "d", false},
       R"({"type":"auth","token":"t","device_name":"d","is_external":false})"},
      {msg::TerminalTabs{{TerminalTab{1, 2, "s", true}}},
       R"({"type":"terminal_tabs","tabs":[{"window_index":1,"tab_index":2,"title":"s","is_busy":true}]})"},
      {msg::AppWindows{"a", {WindowListItem{3, "w", false}}},
       R"({"type":"app_windows","app_name":"a","windows":[{"index":3,"title":"w","is_minimized":false}]})"},
      {msg::MessagesChats{{MessagesChat{"i", "n", "s"}}},
       R"({"type":"messages_chats","chats":[{"id":"i","name":"n","service":"s"}]})"},
      {msg::BrowserTabs{{BrowserTab{0, "t", "u"}, BrowserTab{1, "v", "w"}}},
       R"({"type":"browser_tabs","tabs":[{"index":0,"title":"t","url":"u"},{"index":1,"title":"v","url":"w"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.message), c.want);
}

TEST(ToJsonText, EscapesOnlyQuoteBackslashAndControlCharacters) {
  std::string text = "line\nquote\"one\x01 \xC3\xA9/\x7f back\\slash \b\t\f\r\x1f";
  text.push_back('\0');
  EXPECT_EQ(to_json_text(msg::PtyOutput{text}),
            "{\"type\":\"pty_output\",\"output\":\"line\\nquote\\\"one\\u0001 \xC3\xA9/\x7f "
            "back\\\\slash \\b\\t\\f\\r\\u001f\\u0000\"}");
}

TEST(ToJsonText, SerializeAppendsToTheCallersBuffer) {
  std::string out = "x";
  serialize_ws_message(msg::PtyStart{}, out);
  EXPECT_EQ(out, R"(x{"type":"pty_start"})");
  JsonWriter writer(out);
  serialize_input_message(input::KeyPress{"ctrl+c"}, writer);
  EXPECT_EQ(out, R"(x{"type":"pty_start"}{"type":"input","action":"key_press","key":"ctrl+c"})");
}

// The desktop page's records and the ICE candidate text: members in order, null for none.
TEST(ToJsonText, WritesARecordAsItsObject) {
  EXPECT_EQ(to_json_text(ConnectionRequest{"id-1", "Pixel \"8\"", "192.168.1.20"}),
            R"({"request_id":"id-1","device_name":"Pixel \"8\"","ip_address":"192.168.1.20"})");
  EXPECT_EQ(to_json_text(ConnectionInfo{"10.77.0.1", 9876, "data:image/png;base64,AB", "t-1"}),
            R"({"ip":"10.77.0.1","port":9876,"qr_code":"data:image/png;base64,AB",)"
            R"("auth_token":"t-1"})");
  EXPECT_EQ(to_json_text(ConnectionStatus{true, "Pixel"}),
            R"({"connected":true,"device":"Pixel"})");
  EXPECT_EQ(to_json_text(ConnectionStatus{}), R"({"connected":false,"device":null})");
  EXPECT_EQ(to_json_text(TunnelInfo{"https://a-b.trycloudflare.com", "q"}),
            R"({"url":"https://a-b.trycloudflare.com","qr_code":"q"})");
  EXPECT_EQ(to_json_text(CloudflaredStatus{true, false, true, "/home/u/.local/share/cloudflared"}),
            R"({"installed":true,"is_system":false,"is_local":true,)"
            R"("path":"/home/u/.local/share/cloudflared"})");
  EXPECT_EQ(to_json_text(CloudflaredStatus{}),
            R"({"installed":false,"is_system":false,"is_local":false,"path":null})");
  EXPECT_EQ(
      to_json_text(IceCandidateInit{"candidate:1 1 udp 1 1.2.3.4 5 typ host", "0", 65535, {}}),
      R"({"candidate":"candidate:1 1 udp 1 1.2.3.4 5 typ host","sdpMid":"0",)"
      R"("sdpMLineIndex":65535,"usernameFragment":null})");
}

TEST(ReadIceCandidate, TakesTheKeysInAnyOrderAndIgnoresOthers) {
  struct Case {
    const char* text;
    IceCandidateInit want;
  } cases[] = {
      {R"({"candidate":"candidate:1 1 udp 1 1.2.3.4 5 typ host"})",
       {"candidate:1 1 udp 1 1.2.3.4 5 typ host", {}, {}, {}}},
      {R"({"usernameFragment":"u","sdpMLineIndex":65535,"sdpMid":"0","candidate":"c"})",
       {"c", "0", 65535, "u"}},
      {R"({"candidate":"","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})",
       {"", {}, {}, {}}},
      {R"( {"candidate":"candidate:","other":[1,{"x":2}],"other":3,"type":5} )",
       {"candidate:", {}, {}, {}}},
      {R"({"candidate":"a\u00e9\"b","sdpMLineIndex":0})", {"a\xC3\xA9\"b", {}, 0, {}}},
      {R"({"candidate":"c","sdpMid":""})", {"c", "", {}, {}}},
  };
  for (const Case& c : cases) {
    auto got = read_ice_candidate(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
    EXPECT_EQ(read_ice_candidate(to_json_text(*got)).value(), c.want) << c.text;
  }
}

// The reasons go into the log line of a candidate that could not be added.
TEST(ReadIceCandidate, RefusesAndSaysWhy) {
  const std::string kNotJson = "invalid JSON: ";
  const std::string kNotObject = "invalid type: expected an RTCIceCandidateInit object";
  const std::string kIndex =
      "invalid value for `sdpMLineIndex`: expected an integer from 0 to 65535 or null";
  auto nested = [](int levels) {  // the candidate's object is level 1
    return R"({"candidate":"a","x":)" + std::string(levels - 1, '[') + "1" +
           std::string(levels - 1, ']') + "}";
  };
  struct Case {
    std::string text;
    std::string reason;  // a prefix where it ends with the JSON reader's own words
  } cases[] = {
      {"{}", "missing field `candidate`"},
      {R"({"sdpMid":"0"})", "missing field `candidate`"},
      {"not json", kNotJson},
      {"", kNotJson},
      {R"({"candidate":"a"} x)", kNotJson},
      {R"({"candidate":"a"}{})", kNotJson},
      {"{\"candidate\":\"a\x01\"}", kNotJson},
      {R"({"candidate":"\ud800"})", kNotJson},
      {nested(128), kNotJson},
      {"[]", kNotObject},
      {R"(["candidate"])", kNotObject},
      {R"("candidate")", kNotObject},
      {R"({"candidate":null})", "invalid type for `candidate`: expected a string"},
      {R"({"candidate":5,"candidate":"a"})", "invalid type for `candidate`: expected a string"},
      {R"({"candidate":"a","candidate":"b"})", "duplicate field `candidate`"},
      {R"({"candidate":"a","sdpMid":"0","sdpMid":"0"})", "duplicate field `sdpMid`"},
      {R"({"candidate":"a","usernameFragment":"u","usernameFragment":null})",
       "duplicate field `usernameFragment`"},
      {R"({"candidate":"a","sdpMid":1})", "invalid type for `sdpMid`: expected a string or null"},
      {R"({"candidate":"a","usernameFragment":false})",
       "invalid type for `usernameFragment`: expected a string or null"},
      {R"({"candidate":"a","sdpMLineIndex":-1})", kIndex},
      {R"({"candidate":"a","sdpMLineIndex":65536})", kIndex},
      {R"({"candidate":"a","sdpMLineIndex":18446744073709551616})", kNotJson},
      {R"({"candidate":"a","sdpMLineIndex":18446744073709551615})", kIndex},
      {R"({"candidate":"a","sdpMLineIndex":1.0})", kIndex},
      {R"({"candidate":"a","sdpMLineIndex":1e0})", kIndex},
      {R"({"candidate":"a","sdpMLineIndex":"0"})", kIndex},
      {R"({"candidate":"a","sdpMLineIndex":true})", kIndex},
  };
  for (const Case& c : cases) {
    auto got = read_ice_candidate(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    if (c.reason == kNotJson) {
      EXPECT_EQ(got.error().rfind(kNotJson, 0), 0u) << c.text << ": " << got.error();
      EXPECT_GT(got.error().size(), kNotJson.size()) << c.text;
    } else {
      EXPECT_EQ(got.error(), c.reason) << c.text;
    }
  }
  EXPECT_TRUE(read_ice_candidate(nested(127)).ok());
}

// One message of every variant, each field set to a value other than its default, so that a
// field missing from the reader or the writer shows as a difference.
std::vector<WsMessage> one_of_each() {
  return {
      msg::Auth{"tok", "Pixel", true},
      msg::AuthResponse{true, ScreenInfo{1920, 1080}},
      msg::CommandList{
          {Command{"1", "List", "ls -la", "folder"}, Command{"2", "Up", "uptime", {}}}},
      msg::Execute{"cmd-1"},
      msg::ExecuteResult{"cmd-1", "out\n", true},
      msg::AddCommand{"name", "echo hi"},
      msg::StartScreenShare{},
      msg::StopScreenShare{},
      msg::SetCaptureRegion{-10, 20, 300, 400},
      msg::ResetCaptureRegion{},
      msg::SetViewport{1, -2, 3, 4, "high"},
      msg::Scroll{"down", -3},
      msg::SetEncodingMode{"jpeg"},
      msg::EncodingModeResponse{"h264"},
      msg::MousePosition{-5, 7},
      msg::Input{input::MouseDown{100, 200, "middle"}},
      msg::GetRunningApps{},
      msg::RunningApps{
          {RunningApp{"Files", "org.files", true, true}, RunningApp{"zsh", {}, false, true}}},
      msg::FocusApp{"Files"},
      msg::FocusResult{true},
      msg::SpotlightSearch{"calc"},
      msg::ListDirectory{"/home"},
      msg::DirectoryContents{
          "/home",
          {FileEntry{"a", "/home/a", true, {}}, FileEntry{"b", "/home/b", false, kU64Max}}},
      msg::OpenFile{"/home/b"},
      msg::GetBrowserTabs{"Web"},
      msg::BrowserTabs{{BrowserTab{3, "Title", "https://example.org/"}}},
      msg::ActivateTab{"Web", kU64Max},
      msg::ActivateTabResult{true},
      msg::ShellExecute{"ls"},
      msg::ShellExecuteResult{"a b", true},
      msg::TypeText{"h\xC3\xA9llo \"x\""},
      msg::TypeTextAndEnter{"line"},
      msg::PressKey{"ctrl+c"},
      msg::GetTerminalTabs{"Term"},
      msg::TerminalTabs{{TerminalTab{1, 2, "bash", true}}},
      msg::ActivateTerminalTab{"Term", 1, 2},
      msg::GetAppWindows{"Files"},
      msg::AppWindows{"Files", {WindowListItem{1, "Home", true}}},
      msg::GetMessagesChats{},
      msg::MessagesChats{{MessagesChat{"c1", "Ann", "sms"}}},
      msg::OpenMessagesChat{"c1"},
      msg::FocusAppWindow{"Files", 4},
      msg::QuitApp{"Files"},
      msg::CloseWindow{},
      msg::GetWindowInfo{},
      msg::WindowInfo{AppWindowInfo{"Files", "Home", -1, -2, 3, 4}},
      msg::FocusAndGetWindow{"Files"},
      msg::MaximizeWindow{},
      msg::ResizeWindow{800, 600},
      msg::WebRTCOffer{"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"},
      msg::WebRTCAnswer{"v=0\r\n"},
      msg::WebRTCIceCandidate{
          R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0"})"},
      msg::StartWebRTC{},
      msg::StopWebRTC{},
      msg::PtyStart{},
      msg::PtyInput{"ls\r"},
      msg::PtyOutput{"\x1b[0m$ \x07"},
      msg::PtyHistory{"history"},
      msg::PtyGetHistory{},
      msg::GetTerminalContent{"Term"},
      msg::TerminalContent{"content", "Term"},
  };
}

TEST(RoundTrip, EveryVariantReadsBackAsWritten) {
  auto messages = one_of_each();
  std::set<std::size_t> positions;
  for (const auto& m : messages) positions.insert(m.index());
  ASSERT_EQ(positions.size(), std::variant_size_v<WsMessage>);
  for (const auto& m : messages) expect_reads_as(to_json_text(m), m, "round trip");
}

TEST(RoundTrip, EveryInputEvent) {
  const InputEvent events[] = {
      input::MouseMove{-1, 2},         input::MouseClick{3, 4, "left"},
      input::MouseDown{5, 6, "right"}, input::MouseUp{7, 8, "middle"},
      input::MouseScroll{-9, 10},      input::KeyPress{"alt+tab"},
      input::KeyType{"typed"},
  };
  for (const auto& e : events) expect_reads_as(to_json_text(msg::Input{e}), msg::Input{e}, "event");
}

TEST(RoundTrip, ALargeDirectoryListing) {
  msg::DirectoryContents listing{"/data", {}};
  for (int i = 0; i < 1000; ++i) {
    std::string name = "file-" + std::to_string(i) + ".txt";
    listing.entries.push_back(
        FileEntry{name, "/data/" + name, i % 10 == 0,
                  i % 10 == 0 ? std::nullopt : std::optional<std::uint64_t>(i * 1000u)});
  }
  std::string text = to_json_text(listing);
  ASSERT_GT(text.size(), 16u * 1024);
  expect_reads_as(text, listing, "1000 entries");
}

}  // namespace
}  // namespace quillon
