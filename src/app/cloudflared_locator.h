// Where the tunnel client is looked for and where the installer puts it.
//
// Stateless; callable from any thread. Every lookup runs "which" and waits for it, so it blocks
// its caller for as long as "which" takes. Nothing here fails: a "which" that cannot be started
// counts as one that found nothing.
#pragma once

#include <optional>
#include <string>

namespace quillon {

// $XDG_DATA_HOME, else ~/.local/share with home from $HOME, else the password database;
// nothing when no home can be found.
std::optional<std::string> local_app_data_dir();

// <local application data>/Lumora, or ./Lumora when that folder cannot be found.
std::string cloudflared_install_dir();

// <install dir>/cloudflared. Creates nothing.
std::string cloudflared_install_path();

// "cloudflared" when "which cloudflared" exits 0 (the start then resolves it through PATH),
// else the install path when it exists, else nothing.
std::optional<std::string> find_cloudflared();

// The answer of check_cloudflared: whether find_cloudflared finds a path.
bool check_cloudflared();

// The CloudflaredStatus JSON: {"installed":..,"is_system":..,"is_local":..,"path":..}.
std::string get_cloudflared_status();

}  // namespace quillon
