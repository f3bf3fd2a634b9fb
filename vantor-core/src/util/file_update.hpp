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
// the link stays. Temporary files that a killed writer left beside the file
// are removed under the lock once the writer their name carries has gone.

#include <cstddef>
#include <functional>
#include <string>

#include "util/data_file.hpp"
#include "util/result.hpp"

namespace vantor {

struct FileUpdate {
  std::string target;    // the file replaced: the path, or where its link leads
  DataFileRead current;  // what it holds now (read as read_data_file reads)
};

// The new content, or why the file must stay as it is.
using MergeFile = std::function<Result<std::string>(const FileUpdate&)>;

// Creates the target's folder when needed, then locks, reads (at most
// `max_bytes`), merges and replaces. Fails with "cannot create {folder}: ...",
// "cannot lock {lock file}: ...", the merge's own error, or replace_file's
// message; the file is then as it was.
Result<void> update_file(const std::string& path, std::size_t max_bytes, const MergeFile& merge);

// Where a link at `path` finally leads (a relative link read from its own
// folder), or `path` itself when it is not a link.
Result<std::string> link_target(const std::string& path);

// Removes the temporary files replace_file left beside `path` whose writer is
// no longer running on this machine; how many. update_file calls it under the
// lock; a file written whole (the theme) may call it before writing.
std::size_t remove_stale_temporaries(const std::string& path);

}  // namespace vantor
