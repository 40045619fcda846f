// The installer of the tunnel client: downloads this system's release of cloudflared over HTTPS
// and puts it at cloudflared_install_path(), reporting its stages as
// "cloudflared_install_progress" events.
//
// Blocks its caller for the download and the unpacking (run it on the blocking pool). Keeps
// nothing between calls; two calls at once would race for the same file (the page allows one).
// The file is written beside its destination and renamed over it only when complete and found
// to be an executable for this system, so a failure never leaves a partial file in place.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/desktop_events.h"

namespace quillon {

// How a release asset holds the client: the bare executable, or a gzip tar with an entry named
// "cloudflared".
enum class ReleaseAssetKind { Executable, GzipTar };

struct ReleaseAsset {
  std::string url;
  ReleaseAssetKind kind;
};

// The asset for the system and processor this program runs on.
ReleaseAsset cloudflared_release_asset();

// Emits "cloudflared_install_progress" with text as a JSON string.
void emit_install_progress(const AppHandle& app, std::string_view text);

// Downloads and installs cloudflared_release_asset(). Errors are the texts the page receives.
Status install_cloudflared(const AppHandle& app);

// The same for a given asset.
Status install_cloudflared_asset(const AppHandle& app, const ReleaseAsset& asset);

}  // namespace quillon
