/*
 * Downloads the tunnel client published for the processor this program is built for and installs
 * it as an executable at the path the locator gives. install_cloudflared_asset downloads the body,
 * creates the install directory, then either checks a bare executable body or scans a gzip tar for
 * an entry named cloudflared. Both paths stage the bytes in a temporary file beside the
 * destination, check that its head is a native executable, and only then chmod, fsync and rename
 * it into place. A staged file that is never committed is unlinked when it is destroyed, so a
 * failed install leaves no temporary behind. Progress text goes to the app as JSON strings.
 */
#include "app/cloudflared_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/cloudflared_locator.h"
#include "app/https_download.h"
#include "app/native_executable.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "base/unique_handle.h"
#include "base/utf8.h"
#include "protocol/protocol.h"

namespace quillon {
namespace {

// The URL is this base followed by the asset name picked below for the processor; an unknown
// processor stops the build.
constexpr std::string_view kReleaseBase =
    "https://github.com/cloudflare/cloudflared/releases/latest/download/";
// Reported when no native executable came out of the body and when the destination is absent after
// install.
constexpr std::string_view kNotFound = "cloudflared binary not found in archive";
// Size of the stack buffer used to copy one archive entry.
constexpr size_t kCopyChunk = 8 * 1024;

#if defined(__x86_64__)
constexpr std::string_view kAssetName = "cloudflared-linux-amd64";
#elif defined(__aarch64__)
constexpr std::string_view kAssetName = "cloudflared-linux-arm64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
constexpr std::string_view kAssetName = "cloudflared-linux-armhf";
#elif defined(__arm__)
constexpr std::string_view kAssetName = "cloudflared-linux-arm";
#elif defined(__i386__)
constexpr std::string_view kAssetName = "cloudflared-linux-386";
#else
#error "no tunnel client is published for this processor"
#endif

std::string system_text(int code) {
  return std::system_category().message(code);
}

// The path as the success line shows it: in double quotes, backslashes and quotes escaped.
std::string quoted_path(std::string_view path) {
  // For example, a/b"c becomes "a/b\"c", and a newline inside the path becomes \n.
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// The new client, written beside its destination; removed unless put in place.
class StagedFile {
 public:
  // mkostemp replaces the six X's with a unique suffix and opens the file; the template sits in
  // the destination's directory so the later rename stays within one filesystem.
  static Result<StagedFile> create(const std::string& dir) {
    std::string path = dir + "/.cloudflared-XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return err("Failed to create file: " + system_text(errno));
    return StagedFile(UniqueFd(fd), std::move(path));
  }
  StagedFile(StagedFile&&) = default;
  StagedFile& operator=(StagedFile&&) = delete;
  // commit clears path_ once the rename succeeds, so only a file never put in place is removed
  // here.
  ~StagedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Loops over partial writes and retries on EINTR; for example, 20000 bytes written 8192 at a
  // time take three calls.
  Status write(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_.get(), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err("Failed to write file: " + system_text(errno));
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

  // The file's first bytes, for the executable check.
  std::string head() const {
    std::string out(64, '\0');
    // pread reads from offset 0 whatever position earlier writes left; on a read error or an empty
    // file the result is empty.
    ssize_t n = ::pread(fd_.get(), out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  // Marks the file executable, flushes it and renames it over dest.
  Status commit(const std::string& dest) {
    // The data is flushed before the rename makes it visible at dest, so dest never names a
    // half-written file.
    if (::fchmod(fd_.get(), 0755) != 0 || ::fsync(fd_.get()) != 0)
      return err("Failed to write file: " + system_text(errno));
    fd_.reset();
    if (::rename(path_.c_str(), dest.c_str()) != 0)
      return err("Failed to create file: " + system_text(errno));
    // A failed rename keeps path_, so the destructor still removes the temporary.
    path_.clear();
    return {};
  }

 private:
  StagedFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// Puts a staged file in place only when it is an executable for this system.
Status commit_if_native(StagedFile& staged, const std::string& dest) {
  if (!is_native_executable(staged.head())) return err(std::string(kNotFound));
  return staged.commit(dest);
}

Status install_executable(const std::string& body, const std::string& dir,
                          const std::string& dest) {
  // The body is checked before any file is created, so a non-native body leaves nothing on disk.
  if (!is_native_executable(body)) return err(std::string(kNotFound));
  auto staged = StagedFile::create(dir);
  if (!staged) return err(staged.error());
  if (auto s = staged->write(body.data(), body.size()); !s) return s;
  return staged->commit(dest);
}

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown archive error";
}

// The last component of an entry's path ("dist/cloudflared/" gives "cloudflared").
std::string_view file_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // A name without a slash is returned whole.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Returns whether an entry named "cloudflared" was found (and installed).
Result<bool> install_from_archive(const std::string& body, const std::string& dir,
                                  const std::string& dest) {
  // The handle frees the reader with archive_read_free on every return.
  UniqueHandle<archive, archive_read_free> a(archive_read_new());
  if (!a) return err("Failed to read archive: out of memory");
  if (archive_read_append_filter(a.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
      archive_read_support_format_tar(a.get()) != ARCHIVE_OK)
    return err("Failed to read archive: " + archive_text(a.get()));
  // Opening already reads the gzip stream's start: a body that is not gzip fails here, as the
  // first entry's read.
  if (archive_read_open_memory(a.get(), body.data(), body.size()) != ARCHIVE_OK)
    return err("Failed to read entry: " + archive_text(a.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    // Running out of entries is not an error here; the caller's later stat of dest decides the
    // outcome.
    if (rc == ARCHIVE_EOF) return false;
    // Entries read with ARCHIVE_WARN are accepted; only worse codes fail.
    if (rc < ARCHIVE_WARN) return err("Failed to read entry: " + archive_text(a.get()));
    // The name as stored, else as libarchive converts it (pax names are kept in UTF-8).
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || !is_valid_utf8(path)) path = archive_entry_pathname_utf8(entry);
    if (path == nullptr || !is_valid_utf8(path))
      return err("Failed to get path: entry path is not valid UTF-8");
    // Only the last component counts, so "dist/cloudflared" matches as well.
    if (file_name(path) != "cloudflared") continue;

    auto staged = StagedFile::create(dir);
    if (!staged) return err(staged.error());
    char buf[kCopyChunk];
    for (;;) {
      // Returns 0 at the end of this entry's data.
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) return err("Failed to write file: " + archive_text(a.get()));
      if (auto s = staged->write(buf, static_cast<size_t>(n)); !s) return err(s.error());
    }
    // The first matching entry decides: if it is not native, the whole install fails and later
    // entries are not tried.
    if (auto s = commit_if_native(*staged, dest); !s) return err(s.error());
    return true;
  }
}

}  // namespace

// On x86_64 this gives the base URL followed by cloudflared-linux-amd64, fetched as a bare
// executable.
ReleaseAsset cloudflared_release_asset() {
  return {std::string(kReleaseBase) + std::string(kAssetName), ReleaseAssetKind::Executable};
}

void emit_install_progress(const AppHandle& app, std::string_view text) {
  std::string payload;
  // The text is written as a JSON string into the event's payload.
  write_json_string(text, payload);
  app->emit("cloudflared_install_progress", std::move(payload));
}

Status install_cloudflared(const AppHandle& app) {
  return install_cloudflared_asset(app, cloudflared_release_asset());
}

Status install_cloudflared_asset(const AppHandle& app, const ReleaseAsset& asset) {
  log_out("Downloading cloudflared from: {}", asset.url);
  emit_install_progress(app, "ダウンロード中...");
  auto body = https_download(asset.url);
  if (!body) return err(body.error());
  emit_install_progress(app, "展開中...");

  std::string dir = cloudflared_install_dir();
  std::string dest = cloudflared_install_path();
  std::error_code ec;
  // The error_code overload does not throw, and a directory that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return err("Failed to create directory: " + ec.message());

  // The asset's kind picks between taking the body as the executable and extracting it from an
  // archive.
  if (asset.kind == ReleaseAssetKind::Executable) {
    if (auto s = install_executable(*body, dir, dest); !s) return s;
  } else {
    auto found = install_from_archive(*body, dir, dest);
    if (!found) return err(found.error());
  }

  struct stat st {};
  // Checks that a file is at dest before reporting completion.
  if (::stat(dest.c_str(), &st) != 0) return err(std::string(kNotFound));
  emit_install_progress(app, "インストール完了");
  // The path is quoted and escaped so the log line stays on a single line.
  log_out("cloudflared installed to: {}", quoted_path(dest));
  return {};
}

}  // namespace quillon
