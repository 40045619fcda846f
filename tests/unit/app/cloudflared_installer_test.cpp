// Runs under tests/support/release_host: github.com and objects.githubusercontent.com resolve to
// a local HTTPS server of the test's own, trusted through a CA made for this run.
#include "app/cloudflared_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_desktop_events.h"
#include "support/run_program.h"
#include "support/stdout_capture.h"
#include "support/test_files.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Used only by ArchiveAssets, which passes it with ReleaseAssetKind::GzipTar instead of this
// machine's own asset.
const std::string kArchiveUrl =
    "https://github.com/cloudflare/cloudflared/releases/latest/download/"
    "cloudflared-darwin-amd64.tgz";
// Expected whenever no runnable cloudflared comes out of the download, whether it was a bare
// executable or an archive.
const std::string kNotFound = "cloudflared binary not found in archive";

using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds a gzip-compressed pax tar in memory, with each entry a regular file of mode 0755 in the
// given order; the write callback appends every block libarchive hands it to `out`, which is
// passed as the user pointer.
std::string make_tgz(const Entries& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive into `out`, so the string is complete only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The fixed seed 7 gives the same bytes on every run, so archive sizes and cut points repeat
// between runs.
std::string random_bytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Progress event payloads are compared as quoted strings: "abc" becomes "\"abc\"".
std::string progress(const std::string& text) {
  return "\"" + text + "\"";
}

class InstallerTest : public ::testing::Test {
 protected:
  // Points XDG_DATA_HOME at a fresh folder for each test, so the destination is
  // data_/Lumora/cloudflared; /bin/true and /bin/echo supply real executables of this machine to
  // serve.
  void SetUp() override {
    dir_ = test::fresh_test_dir();
    saved_data_ = std::getenv("XDG_DATA_HOME");
    // A backslash in the folder name shows how the success line escapes the path.
    data_ = dir_ / "data\\home";
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    dest_ = data_ / "Lumora/cloudflared";
    true_ = read_file("/bin/true");
    echo_ = read_file("/bin/echo");
  }
  void TearDown() override { setenv("XDG_DATA_HOME", saved_data_.c_str(), 1); }

  // Serves one route per (url, json fields) pair; the body, when given, from a file.
  struct Route {
    std::string url;
    int status = 200;
    std::string body;
    std::string location;
    // Negative leaves the body whole; otherwise it goes into the route's JSON as cut_after, and
    // ConnectionCutHalfWayLeavesNoFile sets it to half the body size.
    long cut_after = -1;
  };
  static Route answer(std::string url, std::string body, long cut_after = -1) {
    return {std::move(url), 200, std::move(body), {}, cut_after};
  }
  static Route status(std::string url, int code, std::string location = {}) {
    return {std::move(url), code, {}, std::move(location), -1};
  }
  void serve(const std::vector<Route>& routes) {
    std::string json = "{";
    int i = 0;
    for (const auto& r : routes) {
      fs::path body = dir_ / ("body" + std::to_string(i++));
      write_file(body, r.body);
      if (json.size() > 1) json += ',';
      json += "\"" + r.url.substr(r.url.find("://") + 3) +
              "\":{\"status\":" + std::to_string(r.status) + ",\"file\":\"" + body.string() + "\"";
      if (!r.location.empty()) json += ",\"location\":\"" + r.location + "\"";
      if (r.cut_after >= 0) json += ",\"cut_after\":" + std::to_string(r.cut_after);
      json += "}";
    }
    json += "}";
    write_file(std::getenv("RELEASE_ROUTES"), json);
    write_file(std::getenv("RELEASE_REQUESTS"), "");
  }

  // Every event the fake has collected must be a progress event; nothing here clears the fake, so
  // the list covers every install call made so far in the test.
  std::vector<std::string> progress_texts() const {
    std::vector<std::string> out;
    for (const auto& e : events_->events()) {
      EXPECT_EQ(e.name, "cloudflared_install_progress");
      out.push_back(e.payload);
    }
    return out;
  }

  // Nothing but the installed file (if any) is left in the install folder.
  std::vector<std::string> install_folder() const {
    std::vector<std::string> names;
    if (fs::exists(dest_.parent_path()))
      for (const auto& e : fs::directory_iterator(dest_.parent_path()))
        names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_, data_, dest_;
  std::string saved_data_, true_, echo_;
  std::shared_ptr<test::FakeDesktopEvents> events_ = std::make_shared<test::FakeDesktopEvents>();
};

TEST_F(InstallerTest, FailedRequestsCreateNothing) {
  const std::string url = cloudflared_release_asset().url;
  // A plain 404 on the first request fails before anything is written, and only the first progress
  // step is reported.
  serve({status(url, 404)});
  auto r = install_cloudflared(events_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download failed: HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(dest_.parent_path()));
  EXPECT_EQ(progress_texts(), std::vector<std::string>{progress("ダウンロード中...")});

  // A redirect that ends in a failure reports the final status.
  const std::string blob = "https://objects.githubusercontent.com/gone";
  serve({status(url, 302, blob), status(blob, 503)});
  EXPECT_EQ(install_cloudflared(events_).error(), "Download failed: HTTP 503 Service Unavailable");
  EXPECT_FALSE(fs::exists(dest_.parent_path()));

  // Never off TLS, not even through a redirect.
  serve({status(url, 302, "http://objects.githubusercontent.com/plain")});
  auto plain = install_cloudflared(events_);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().rfind("Download failed: ", 0), 0u) << plain.error();
  EXPECT_EQ(read_file(std::getenv("RELEASE_REQUESTS")), url.substr(8) + "\n");
  EXPECT_FALSE(fs::exists(dest_.parent_path()));

  // The same server under a name its certificate does not hold is refused.
  auto wrong_name = install_cloudflared_asset(
      events_, {"https://localhost/cloudflared", ReleaseAssetKind::Executable});
  ASSERT_FALSE(wrong_name.ok());
  // The error names the host whose certificate check failed.
  EXPECT_NE(wrong_name.error().find("localhost"), std::string::npos) << wrong_name.error();
  EXPECT_EQ(wrong_name.error().rfind("Download failed: ", 0), 0u) << wrong_name.error();
  EXPECT_FALSE(fs::exists(dest_.parent_path()));
}

TEST_F(InstallerTest, InstallsThisMachinesExecutableThroughARedirectAndItRuns) {
  const ReleaseAsset asset = cloudflared_release_asset();
  EXPECT_EQ(asset.url,
            "https://github.com/cloudflare/cloudflared/releases/latest/download/"
            "cloudflared-linux-amd64");
  EXPECT_EQ(asset.kind, ReleaseAssetKind::Executable);
  const std::string blob = "https://objects.githubusercontent.com/release-asset/cloudflared";
  // Two hops: github.com answers 302 to the objects host, which serves /bin/echo as the
  // executable.
  serve({status(asset.url, 302, blob), answer(blob, echo_)});
  std::string log;
  {
    test::StdoutCapture capture((dir_ / "log").string());
    auto r = install_cloudflared(events_);
    ASSERT_TRUE(r.ok()) << r.error();
    log = capture.text();
  }
  EXPECT_EQ(read_file(std::getenv("RELEASE_REQUESTS")),
            asset.url.substr(8) + "\n" + blob.substr(8) + "\n");
  EXPECT_EQ(read_file(dest_), echo_);
  EXPECT_EQ(install_folder(), std::vector<std::string>{"cloudflared"});
  EXPECT_EQ(test::run_program({dest_.string(), "installed"}).out, "installed\n");
  EXPECT_EQ(progress_texts(),
            (std::vector<std::string>{progress("ダウンロード中..."), progress("展開中..."),
                                      progress("インストール完了")}));
  std::string shown = dest_.string();
  // The success line escapes backslashes, so the single backslash in "data\home" becomes two in
  // the expected text.
  shown.replace(shown.find('\\'), 1, "\\\\");
  EXPECT_EQ(log, "Downloading cloudflared from: " + asset.url + "\ncloudflared installed to: \"" +
                     shown + "\"\n");
}

TEST_F(InstallerTest, RefusesWhatThisMachineCannotRun) {
  std::string foreign = true_;
  foreign[18] = static_cast<char>(foreign[18] ^ 0x01);  // another processor (e_machine)
  std::string other_class = true_;
  other_class[4] = static_cast<char>(other_class[4] == 2 ? 1 : 2);  // ELFCLASS32 <-> 64
  const std::string url = cloudflared_release_asset().url;
  for (const std::string& body :
       {std::string("#!/bin/sh\necho hi\n"), foreign, other_class, std::string()}) {
    // Each body fails in turn: a shell script, an ELF for another processor, an ELF of the other
    // word size and an empty body; none leaves anything in the install folder.
    serve({answer(url, body)});
    auto r = install_cloudflared(events_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kNotFound);
    EXPECT_EQ(install_folder(), std::vector<std::string>{});
  }
  // An earlier install stays untouched.
  write_file(dest_, true_);
  serve({answer(url, foreign)});
  EXPECT_EQ(install_cloudflared(events_).error(), kNotFound);
  EXPECT_EQ(read_file(dest_), true_);
}

TEST_F(InstallerTest, ConnectionCutHalfWayLeavesNoFile) {
  const std::string url = cloudflared_release_asset().url;
  // /bin/echo followed by 2 << 20 = 2,097,152 random bytes; the server stops after half of that
  // total, so the transfer ends in the middle of the body.
  std::string big = echo_ + random_bytes(2 << 20);
  serve({answer(url, big, static_cast<long>(big.size() / 2))});
  auto r = install_cloudflared(events_);
  ASSERT_FALSE(r.ok());
  // A cut connection surfaces as a read error, and the partial download does not remain in the
  // folder.
  EXPECT_EQ(r.error().rfind("Failed to read response: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_EQ(install_folder(), std::vector<std::string>{});
  EXPECT_EQ(progress_texts(), std::vector<std::string>{progress("ダウンロード中...")});
}

TEST_F(InstallerTest, ArchiveAssets) {
  // A 512 KiB random tail makes the single entry large, so keeping the first 60% of the archive
  // cuts inside that entry's data.
  std::string damaged = make_tgz({{"cloudflared", true_ + random_bytes(512 << 10)}});
  damaged.resize(damaged.size() * 6 / 10);
  struct Case {
    std::string what;
    std::string body;
    std::string earlier;    // at the destination before the call; empty: nothing
    std::string error;      // expected error, or its prefix ending in ": "; empty: success
    std::string installed;  // the destination afterwards; empty: absent
  };
  // A ".exe" alone fails unless an earlier install exists, and then the call succeeds and keeps
  // it; with two entries named cloudflared, the first in archive order (/bin/true) is installed; a
  // non-UTF-8 name fails even though a good entry follows it.
  const std::vector<Case> cases = {
      {"inside a folder", make_tgz({{"dist/cloudflared", true_}}), "", "", true_},
      {"only a .exe", make_tgz({{"cloudflared.exe", true_}}), "", kNotFound, ""},
      {"only a .exe, installed before", make_tgz({{"cloudflared.exe", true_}}), echo_, "", echo_},
      {"two of that name",
       make_tgz({{"README.md", "read me"}, {"cloudflared", true_}, {"bin/cloudflared", echo_}}), "",
       "", true_},
      {"a script of that name", make_tgz({{"cloudflared", "#!/bin/sh\n"}}), "", kNotFound, ""},
      {"a name that is not UTF-8", make_tgz({{"\xff\xfe.txt", "x"}, {"cloudflared", true_}}), "",
       "Failed to get path: ", ""},
      {"not gzip", "plain text, not an archive", "", "Failed to read entry: ", ""},
      {"cut inside the entry", damaged, "", "Failed to write file: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without the data folder, so nothing carries over from the row before.
    fs::remove_all(data_);
    if (!c.earlier.empty()) write_file(dest_, c.earlier);
    serve({answer(kArchiveUrl, c.body)});
    auto r = install_cloudflared_asset(events_, {kArchiveUrl, ReleaseAssetKind::GzipTar});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else if (c.error.back() == ' ') {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    if (c.installed.empty()) {
      EXPECT_FALSE(fs::exists(dest_));
    } else {
      EXPECT_EQ(read_file(dest_), c.installed);
      // Mode 0755 is checked only for fresh installs; a kept earlier file has whatever mode
      // write_file gave it.
      if (c.earlier.empty()) {
        EXPECT_EQ(fs::status(dest_).permissions(), fs::perms(0755));
      }
    }
    // No temporary download or extraction file stays behind, whether the call succeeded or failed.
    EXPECT_EQ(install_folder(), c.installed.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"cloudflared"});
  }
}

}  // namespace
}  // namespace quillon
