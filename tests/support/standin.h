// A test's private search path holding the stand-in `powershell` and `taskkill`, with what they
// print and the records of how they were run. Test-only; one per test, not thread-safe.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillon::test {

struct StandinRun {
  std::string program;
  std::vector<std::string> args;
};

class Standin {
 public:
  Standin() {
    dir_ = std::filesystem::temp_directory_path() /
           ("standin-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    // Kept so the destructor can put PATH back as it was.
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    const char* src = ::getenv("QUILLON_SOURCE_DIR");
    standin_dir_ = std::string(src ? src : ".") + "/tests/support/standin";
    // The environment set here tells the scripts where to log each run, which file to print and
    // which code to exit with; the stderr text stays off until set_stderr.
    put_on_path(true);
    ::setenv("QUILLON_STANDIN_LOG", (dir_ / "log").c_str(), 1);
    ::setenv("QUILLON_STANDIN_OUTPUT", (dir_ / "out").c_str(), 1);
    ::setenv("QUILLON_STANDIN_EXIT", "0", 1);
    ::unsetenv("QUILLON_STANDIN_STDERR");
    set_output("");
  }
  ~Standin() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  // Without the stand-ins, nothing called powershell or taskkill can be found.
  void put_on_path(bool present) {
    std::string path = present ? standin_dir_ + ":/usr/bin:/bin" : (dir_ / "empty").string();
    ::setenv("PATH", path.c_str(), 1);
  }
  void set_output(const std::string& text) {
    std::ofstream(dir_ / "out", std::ios::binary) << text;
  }
  void set_stderr(const std::string& text) {
    std::ofstream(dir_ / "err", std::ios::binary) << text;
    ::setenv("QUILLON_STANDIN_STDERR", (dir_ / "err").c_str(), 1);
  }
  void set_exit(int code) { ::setenv("QUILLON_STANDIN_EXIT", std::to_string(code).c_str(), 1); }

  // The log is a run of NUL-ended fields: the program, its argument count, then that many
  // arguments. For example "powershell\0 3\0 a\0 b\0 c\0" gives one run with arguments a, b and c.
  std::vector<StandinRun> runs() const {
    std::ifstream in(dir_ / "log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = all.find('\0', start)) != std::string::npos; start = at + 1)
      fields.push_back(all.substr(start, at - start));
    std::vector<StandinRun> out;
    // A record needs at least its program and count fields; when fewer than two fields remain, the
    // loop stops.
    for (size_t i = 0; i + 1 < fields.size();) {
      StandinRun run{fields[i], {}};
      size_t n = std::stoul(fields[i + 1]);
      run.args.assign(fields.begin() + static_cast<long>(i) + 2,
                      fields.begin() + static_cast<long>(i + 2 + n));
      out.push_back(std::move(run));
      i += 2 + n;
    }
    return out;
  }

  // The script of the only PowerShell run.
  std::string only_script() const {
    auto all = runs();
    EXPECT_EQ(all.size(), 1u);
    // The script is the third argument, so any run whose argument count is not three gives an
    // empty string.
    if (all.empty() || all[0].args.size() != 3) return {};
    return all[0].args[2];
  }

 private:
  // A function-local static shared by every Standin of the process.
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  std::string standin_dir_;
  std::string old_path_;
};

}  // namespace quillon::test
