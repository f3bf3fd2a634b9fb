#pragma once
// The one way vantor changes a file that several of its runs may change at
// once: the person's catalog (add-model), the measurements (bench) and the
// theme (the interface's "t"). Under an exclusive lock on "{file}.lock"
// beside the file, the file is read again, the change is merged into what it
// holds now, and the result replaces it atomically (util/atomic_file). Two
// writers at once both keep their change; a reader sees the old file or the
// new one, never a part.
//
// A link at the path is followed: what it points to is read and replaced, and
// the link stays. What a killed writer left beside the file is removed under
// the lock (Host::remove_leftovers).

#include <cstddef>
#include <functional>
#include <string>

#include "util/data_file.hpp"
#include "util/host.hpp"
#include "util/result.hpp"

namespace vantor {

struct FileUpdate {
  std::string target;    // the file replaced: the path, or where its link leads
  DataFileRead current;  // what it holds now (read as read_data_file reads)
};

// The new content, or why the file must stay as it is.
using MergeFile = std::function<Result<std::string>(const FileUpdate&)>;

// Creates the target's folder when needed, then locks, reads (at most
// `max_bytes`), merges and replaces, all through `host`. Fails with "cannot
// create {folder}: ...", "cannot lock {lock file}: ...", the merge's own
// error, or "cannot write {file}: ..."; the file is then as it was.
Result<void> update_file(Host& host, const std::string& path, std::size_t max_bytes,
                         const MergeFile& merge);

// Where a link at `path` finally leads (a relative link read from its own
// folder), or `path` itself when it is not a link.
Result<std::string> link_target(Host& host, const std::string& path);

}  // namespace vantor
