// Windows only: what the file layer does after a replacement the system left half done, named here
// so that its tests can set up each state ReplaceFileW may leave. Included by files_win32.cpp and
// its tests alone.
#pragma once

#include <filesystem>

namespace support::detail {

// After a failed ReplaceFileW with the backup name `backup`, the old content is at `target` or
// under `backup`, the new at `target` or under `temporary`. When the target is gone, the new
// content is moved in place, else the old one back; what then has a copy in place is removed,
// never the only copy of either content. Answers whether the new content is in place. A backup
// left without its target, when neither could be moved, is put back by the next start
// (remove_stale_temporaries).
bool settle_failed_replace(const std::filesystem::path& target,
                           const std::filesystem::path& temporary,
                           const std::filesystem::path& backup);

}  // namespace support::detail
