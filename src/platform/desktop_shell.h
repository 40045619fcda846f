// The desktop web-view shell: one window showing the embedded page, a command bridge from the
// page to the program and named events from the program to the page.
//
// run_desktop_shell() must be called on the main thread; it returns when the window closes (or
// at once with an error when the shell cannot start). The command handler runs on the main
// thread; its reply may be given later from any thread. Events may be raised from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/desktop_events.h"

namespace quillon::platform {

struct ShellConfig {
  std::string identifier;  // application id
  std::string product_name;
  std::string version;
  std::string window_label;
  std::string window_title;
  int width = 0;
  int height = 0;
  std::string page;  // asset name of the start page
};

// The answer to one page call: a JSON text, or an error text that rejects the page's promise.
using CommandReply = std::function<void(Result<std::string>)>;

// Called for every page call with the command name and the JSON text of its argument object.
using CommandHandler = std::function<void(const AppHandle& app, const std::string& command,
                                          const std::string& args_json, CommandReply)>;

// The bytes and MIME type of an embedded asset, or nullopt when there is none of that name.
struct Asset {
  std::string_view bytes;
  std::string_view mime;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view name)>;

struct ShellHooks {
  CommandHandler on_command;
  // Runs once, on the main thread, when the loop is ready and the window exists.
  std::function<Status(AppHandle)> setup;
  AssetLookup assets;
  // Receives the address of a link that the page would open in a new window.
  std::function<void(const std::string& url)> open_url;
};

// Builds the application and runs its loop. Fails with the shell's error when it cannot start
// (for instance without a display).
Status run_desktop_shell(const ShellConfig& config, ShellHooks hooks);

// Runs `f` on the main thread's loop; callable from any thread.
void post_to_main(std::function<void()> f);

}  // namespace quillon::platform
