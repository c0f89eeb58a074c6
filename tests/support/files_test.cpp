// Tests of the file helpers against real files in a temporary folder, on every system (modes,
// links, FIFOs and the like: files_posix_test and files_win32_test).
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;
using fixtures::entries;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

// The rounds share one target, so each write replaces what the round before left, and the listing
// at the end covers all six writes at once.
TEST(AtomicReplace, CreatesAndReplacesWithoutLeavingTemporaries) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";

  ASSERT_TRUE(atomic_replace(target, "first").has_value());
  EXPECT_EQ(read_file(target), "first");

  // Longer, shorter, binary, empty and large contents all land whole.
  const std::string binary("a\0b\xff\n", 5);
  // 3,145,745 bytes: the odd 17 keep the size off a round block boundary, so a lost last partial
  // block would show.
  const std::string large(3 * 1024 * 1024 + 17, 'x');
  for (const std::string& content : {std::string("a much longer second content"), std::string("3"),
                                     binary, std::string(), large}) {
    // Traced by size because the contents include a NUL byte and several megabytes of text.
    SCOPED_TRACE(content.size());
    ASSERT_TRUE(atomic_replace(target, content).has_value());
    EXPECT_EQ(read_file(target), content);
  }
  // The set must match exactly, so a single leftover temporary from any of the writes fails here.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(AtomicReplace, FailuresLeaveTheFolderAsItWas) {
  TempDir dir;
  const fs::path folder_target = dir.path() / "a-folder";
  fs::create_directory(folder_target);
  // The folder is not empty, so the check of its entries below also shows that a refused
  // replacement did not clear it.
  write_file(folder_target / "inside", "kept");

  struct Case {
    const char* name;
    fs::path target;
    std::errc expected;
  };
  // A path ending in a slash has an empty filename() and "." names the folder itself, so neither
  // gives a file to replace: both are invalid arguments rather than missing files.
  const Case cases[] = {
      {"target is a folder", folder_target, std::errc::is_a_directory},
      {"missing folder", dir.path() / "missing" / "file", std::errc::no_such_file_or_directory},
      {"no file name", dir.path() / "file/", std::errc::invalid_argument},
      {"dot", dir.path() / ".", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = atomic_replace(c.target, "content");
    // Must stop the test on success, since error() may only be read when the result holds no
    // value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << result.error().message();
    // Also shows that the missing parent folder is not created on the way to the error.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"a-folder"});
    EXPECT_EQ(entries(folder_target), std::set<std::string>{"inside"});
  }
}

// The generator and the recogniser are checked against each other first, then the recogniser alone
// on near misses. The 255-character target can only pass if the drawn name shortens it, as at most
// 200 characters of a target are recognised.
TEST(HiddenTemporaryName, RecognisesExactlyTheNamesItDraws) {
  for (const std::string& target :
       {std::string("settings.json"), std::string("a"), std::string(".hidden.tmp"),
        std::string("x.0123456789abcdef.tmp"), std::string(255, 'n')}) {
    SCOPED_TRACE(target);
    const auto drawn = hidden_temporary_name(target);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_TRUE(is_hidden_temporary_name(*drawn)) << *drawn;
  }
  struct Case {
    // Only a view: the two long names must stay named locals that outlive the table, as a
    // temporary string built inside a row would dangle.
    std::string_view name;
    bool recognised;
  };
  // 1 dot + 200 + 21 for the digits and their affixes = 222 characters, the longest name
  // recognised; the next one is a single character longer.
  const std::string longest = "." + std::string(200, 'n') + ".0123456789abcdef.tmp";
  const std::string too_long = "." + std::string(201, 'n') + ".0123456789abcdef.tmp";
  const Case cases[] = {
      {".settings.json.0123456789abcdef.tmp", true},
      {longest, true},
      {"..0123456789abcdef.tmp", false},                // no target name
      {too_long, false},                                // drawn names keep at most 200 of it
      {"settings.json.0123456789abcdef.tmp", false},    // not hidden
      {".settings.json.0123456789abcde.tmp", false},    // 15 digits
      {".settings.json.0123456789abcdef0.tmp", false},  // 17 digits
      {".settings.json.0123456789ABCDEF.tmp", false},   // upper case
      {".settings.json.0123456789abcdeg.tmp", false},
      {".settings.json0123456789abcdef.tmp", false},  // no dot before the digits
      {".settings.json.0123456789abcdef.tmp~", false},
      {".settings.json.0123456789abcdef", false},
      {".settings.json.tmp", false},
      {".tmpAb12Cd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hidden_temporary_name(c.name), c.recognised) << c.name;
}

TEST(BackupPath, OneNamePerTargetThatLeadsBackToIt) {
  const fs::path folder = fs::path("folder");
  struct Case {
    std::string target;
    // Empty when the target can have no backup name.
    std::optional<std::string> backup;
  };
  // The affixes "." and ".backup" add 8 characters, so a target of 247 gives exactly 255 and one
  // of 248 would give 256, which is refused. A target that already looks like a backup or a
  // temporary is wrapped again like any other, which keeps the mapping reversible.
  const Case cases[] = {
      {"settings.json", ".settings.json.backup"},
      {".hidden", "..hidden.backup"},
      {"x.backup", ".x.backup.backup"},
      {".x.0123456789abcdef.tmp", "..x.0123456789abcdef.tmp.backup"},
      {"tm", ".tm.backup"},
      {std::string(247, 'n'), "." + std::string(247, 'n') + ".backup"},  // 255 characters
      {std::string(248, 'n'), std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},  // the folder itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto backup = backup_path(folder / c.target);
    ASSERT_EQ(backup.has_value(), c.backup.has_value());
    // Both sides agree by now, so past this line c.backup holds a value too and may be
    // dereferenced.
    if (!backup) continue;
    EXPECT_EQ(*backup, folder / *c.backup);
    // The way back must restore the folder as well as the name.
    EXPECT_EQ(backed_up_file(*backup), folder / c.target);
    // The start-up sweep must never take a backup for a temporary.
    EXPECT_FALSE(is_hidden_temporary_name(*c.backup));
  }
  // Names that no target's backup has.
  for (const std::string_view name :
       {"settings.json", "settings.json.backup", ".settings.json.backup~", ".settings.json.Backup",
        ".backup", "..backup", "...backup", "....backup", ".settings.json.0123456789abcdef.tmp"}) {
    // Without the affixes, "..backup" leaves an empty name, "...backup" leaves "." and
    // "....backup" leaves "..", none of which is a file's name; ".backup" is shorter than the two
    // affixes together.
    EXPECT_EQ(backed_up_file(folder / name), std::nullopt) << name;
  }
  // 1 + 248 + 7 = 256 characters, one more than the longest backup name accepted above.
  const std::string too_long = "." + std::string(248, 'n') + ".backup";
  EXPECT_EQ(backed_up_file(folder / too_long), std::nullopt);
}

TEST(RemoveStaleTemporaries, PutsALoneBackupBackAndRemovesStaleOnesAndTemporaries) {
  TempDir dir;
  const fs::path& folder = dir.path();
  // A backup beside its file is older than it; one alone is the file's only copy.
  write_file(folder / "settings.json", "newer");
  write_file(*backup_path(folder / "settings.json"), "older");
  write_file(*backup_path(folder / "geometry.json"), "the only copy");
  // geometry.json has both a backup and a cut-short temporary but no file of its own: the backup
  // must win and the temporary must go.
  const std::string temporary = *hidden_temporary_name("geometry.json");
  write_file(folder / temporary, "[1,2");
  // A folder of a backup's name is no backup, and a file of a name close to one's stays.
  fs::create_directory(*backup_path(folder / "folder-named"));
  write_file(folder / ".notes.txt.backup~", "kept");
  write_file(folder / "notes.txt", "kept");

  // The predicate picks out the temporaries only. Backups are settled without it, since it rejects
  // their names.
  const auto settled = remove_stale_temporaries(folder, is_hidden_temporary_name);
  ASSERT_TRUE(settled.has_value()) << settled.error().message();
  // One stale backup removed, one backup moved back and one temporary removed: a restored file
  // counts too.
  EXPECT_EQ(*settled, 3u);
  EXPECT_EQ(entries(folder),
            (std::set<std::string>{"settings.json", "geometry.json", ".folder-named.backup",
                                   ".notes.txt.backup~", "notes.txt"}));
  EXPECT_EQ(read_file(folder / "settings.json"), "newer");
  EXPECT_EQ(read_file(folder / "geometry.json"), "the only copy");
  EXPECT_EQ(read_file(folder / ".notes.txt.backup~"), "kept");
  // A second sweep finds nothing to do, so the restored file and the look-alikes are not touched
  // again.
  EXPECT_EQ(remove_stale_temporaries(folder, is_hidden_temporary_name), 0u);
}

// A missing folder is a success with a count of 0, while a path that exists but is a file is an
// error.
TEST(RemoveStaleTemporaries, AMissingFolderHasNoneAndAFileIsNoFolder) {
  TempDir dir;
  EXPECT_EQ(remove_stale_temporaries(dir.path() / "missing", is_hidden_temporary_name), 0u);
  write_file(dir.path() / "file", "x");
  const auto not_folder = remove_stale_temporaries(dir.path() / "file", is_hidden_temporary_name);
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error(), std::errc::not_a_directory);
}

TEST(AppendLineToRegularFile, AppendsOnlyToRegularFiles) {
  TempDir dir;
  const fs::path log = dir.path() / "a.log";
  // Flattens the two layers of the result: an error fails the test, and an empty size, which means
  // there is no file, is passed on as nullopt.
  const auto size_of = [](const fs::path& path) {
    auto size = regular_file_size(path);
    EXPECT_TRUE(size.has_value()) << path;
    return size.value_or(std::nullopt);
  };
  EXPECT_EQ(size_of(log), std::nullopt);
  ASSERT_TRUE(append_line_to_regular_file(log, "one\n").has_value());
  ASSERT_TRUE(append_line_to_regular_file(log, "two\n").has_value());
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  // Two lines of 4 bytes each; a line feed written as two bytes would give 10.
  EXPECT_EQ(size_of(log), 8u);
  // A missing parent folder counts as no file, not as an error.
  EXPECT_EQ(size_of(dir.path() / "missing" / "a.log"), std::nullopt);

  // A folder is refused (links and FIFOs: files_posix_test).
  fs::create_directory(dir.path() / "folder");
  EXPECT_EQ(regular_file_size(dir.path() / "folder").error(), FileError::not_regular_file);
  EXPECT_EQ(append_line_to_regular_file(dir.path() / "folder", "x\n").error(),
            FileError::not_regular_file);
  EXPECT_EQ(read_file(log), "one\ntwo\n");
}

// A write that the disk cuts short: the first `room` bytes go in, then the disk is full.
WriteOnce disk_with_room(std::size_t room) {
  // `room` is a fixed copy that is not counted down, so the limit applies to each call. The rows
  // below that run out of room therefore rely on the append giving up after a short write: with
  // room for 3, a second call would put in the remaining "ee\n".
  return [room](int fd, std::string_view bytes) -> std::expected<std::size_t, std::error_code> {
    if (room == 0) return std::unexpected(std::error_code(ENOSPC, std::system_category()));
    // The cut-off bytes really reach the file, so the append has something to take back; substr
    // clamps, so a larger room passes the bytes whole.
    return write_once(fd, bytes.substr(0, room));
  };
}

TEST(AppendLineToRegularFile, PutsTheWholeLineOrNothingAndStartsItOnALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string before;
    WriteOnce write;
    bool appended;
    std::string after;
  };
  // "three\n" is 6 bytes, so room for 5 loses just the line feed and 6 is the first that fits.
  // After "one\ntw" a line feed has to go in first, 7 bytes in all, so room for 4 fails and that
  // line feed must be taken back as well. An empty file gets no leading line feed.
  const Case cases[] = {
      {"a full disk part way through the line", "one\n", disk_with_room(3), false, "one\n"},
      {"a full disk before the first byte", "one\n", disk_with_room(0), false, "one\n"},
      {"room for all but the line feed", "one\n", disk_with_room(5), false, "one\n"},
      {"room for the whole line", "one\n", disk_with_room(6), true, "one\nthree\n"},
      {"a file an earlier writer left cut short", "one\ntw", write_once, true, "one\ntw\nthree\n"},
      {"the same on a full disk", "one\ntw", disk_with_room(4), false, "one\ntw"},
      {"an empty file", "", write_once, true, "three\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = dir.path() / "a.log";
    write_file(log, c.before);
    const auto appended = append_line_to_regular_file(log, "three\n", c.write);
    EXPECT_EQ(appended.has_value(), c.appended);
    if (!appended) {
      EXPECT_EQ(appended.error(), FileError::io_error);
    }
    // On failure this is the content from before the call, byte for byte, including an unfinished
    // last line.
    EXPECT_EQ(read_file(log), c.after);
  }
}

TEST(ReadRegularFile, ReadsUpToItsLimitExactly) {
  TempDir dir;
  const std::string large(1'000'003, 'z');
  write_file(dir.path() / "large", large);
  const auto exact = read_regular_file(dir.path() / "large", large.size());
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, large);
  // One byte over the limit is an error, never a shortened content.
  EXPECT_EQ(read_regular_file(dir.path() / "large", large.size() - 1).error(),
            FileError::too_large);
  // With the largest limit, a sum such as limit + 1 would wrap to 0, and a buffer of the limit's
  // size could not be allocated. value_or turns a failure into a plain mismatch.
  EXPECT_EQ(read_regular_file(dir.path() / "large", SIZE_MAX).value_or(""), large);
}

TEST(EnsureDir, RefusesEntriesThatAreNotFolders) {
  TempDir dir;
  write_file(dir.path() / "file", "x");  // a dangling link: files_posix_test
  struct Case {
    fs::path path;
    std::errc expected;
  };
  // A file in the way is reported the same whether it is the last part of the path or a parent of
  // it; an empty path names nothing at all.
  const Case cases[] = {
      {dir.path() / "file", std::errc::not_a_directory},
      {dir.path() / "file" / "sub", std::errc::not_a_directory},
      {fs::path(), std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = ensure_dir(c.path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << result.error().message();
  }
  // The refused calls must not have replaced or emptied the file in their way.
  EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

}  // namespace
}  // namespace support
