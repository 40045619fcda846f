// Directory listings and opening a file with its default program.
#include "control/files.h"
#include "connection/handlers/handlers.h"
#include "connection/handlers/reply_task.h"

namespace quillon {

void handle(Session& s, const msg::ListDirectory& m) {
  start_reply_task(
      s, [path = m.path] { return read_directory_entries(path); },
      [path = m.path](Result<std::vector<FileEntry>> entries) {
        return msg::DirectoryContents{path,
                                      entries ? std::move(*entries) : std::vector<FileEntry>{}};
      });
}

void handle(Session& s, const msg::OpenFile& m) {
  start_blocking_job(s, [path = m.path] { open_file(path); });
}

}  // namespace quillon
