// The file layer on Windows, against real files in a temporary folder: the faults a port from POSIX
// brings (text-mode line feeds, a rename that does not replace, a reader that blocks a
// replacement, a replacement stopped half way, read-only files that will not go, links, folders
// and device names opened as files, UTF-8 names read as the ANSI code page).

// windows.h first: the headers after it need it.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "support/files_win32.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/paths.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

using fixtures::TempDir;

// The file's bytes as the system has them, read without the file layer.
std::optional<std::string> raw_bytes(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

bool write_raw(const fs::path& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::size_t entry_count(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

TEST(FilesWin32, LineFeedsStayOneByteAndReplacementsReplace) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  struct Case {
    const char* name;
    std::function<void()> before;  // what is at the target first
    std::string bytes;
  };
  HANDLE reader = INVALID_HANDLE_VALUE;
  const Case cases[] = {
      {"a new file", [] {}, "{\n  \"a\": 1\n}\n"},
      {"over an existing file", [&] { ASSERT_TRUE(write_raw(file, "old\r\n")); }, "new\nline\n"},
      // The file layer's own readers share deletion: a replacement goes through while one reads.
      {"over a file a reader holds open",
       [&] {
         ASSERT_TRUE(write_raw(file, "held"));
         reader = CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(reader, INVALID_HANDLE_VALUE);
       },
       "replaced\n"},
      {"a lone carriage return and line feeds", [] {}, "\r\n\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const auto replaced = atomic_replace(file, c.bytes);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(raw_bytes(file), c.bytes);
    EXPECT_EQ(read_regular_file(file, 1024), c.bytes);
    const auto size = regular_file_size(file);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::optional<std::uintmax_t>(c.bytes.size()));
    if (reader != INVALID_HANDLE_VALUE) {
      // The reader still reads what it opened.
      char held[8] = {};
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(reader, held, sizeof held, &got, nullptr));
      EXPECT_EQ(std::string(held, got), "held");
      CloseHandle(reader);
      reader = INVALID_HANDLE_VALUE;
    }
    // Once no reader holds the old content, nothing but the file remains.
    EXPECT_EQ(entry_count(dir.path()), 1u) << "a temporary file stayed behind";
  }
}

// A handle on the file as another program may hold it: reading, without sharing its deletion.
HANDLE hold_without_delete_sharing(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FilesWin32, AReplacementRefusedByAnotherProgramsHoldLeavesTheOldFileAndNothingElse) {
  TempDir dir;
  const fs::path file = dir.path() / "updater-preferences.json";
  ASSERT_TRUE(write_raw(file, "old"));
  HANDLE held = hold_without_delete_sharing(file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto replaced = replace_file(file, "new");
  CloseHandle(held);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().step, ReplaceStep::rename);
  EXPECT_EQ(raw_bytes(file), "old");
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().wstring());
  EXPECT_EQ(names, std::vector<std::wstring>{L"updater-preferences.json"})
      << "a temporary or backup file stayed behind";
}

// The states a failed ReplaceFileW may leave, whatever the step it stopped at, and what is made of
// each: the new content in place where it can be, else the old, and never the only copy of either
// removed. A backup left alone goes back in its file's place at the next start.
TEST(FilesWin32, AReplacementStoppedHalfWayLosesNeitherContent) {
  struct Case {
    const char* name;
    std::optional<std::string> target, temporary, backup;  // what is there before
    // Another program holds the new file, or the old one under the backup name, without sharing
    // its deletion.
    bool hold_temporary, hold_backup;
    bool replaced;
    std::optional<std::string> target_after, temporary_after, backup_after;
  };
  const Case cases[] = {
      {"the old file could not be moved away", "old", "new", std::nullopt, false, false, false,
       "old", std::nullopt, std::nullopt},
      {"the old file went to the backup, the new one not in place", std::nullopt, "new", "old",
       false, false, true, "new", std::nullopt, std::nullopt},
      {"the same, and the new file cannot be moved", std::nullopt, "new", "old", true, false, false,
       "old", "new", std::nullopt},
      {"the same, and neither file can be moved", std::nullopt, "new", "old", true, true, false,
       std::nullopt, "new", "old"},
      {"the old file is gone, the new one cannot be moved", std::nullopt, "new", std::nullopt, true,
       false, false, std::nullopt, "new", std::nullopt},
      {"the new file is in place, the old one in the backup", "new", std::nullopt, "old", false,
       false, true, "new", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "settings.json";
    const fs::path temporary = dir.path() / ".settings.json.0123456789abcdef.tmp";
    const fs::path backup = dir.path() / ".settings.json.backup";
    ASSERT_EQ(backup_path(target), backup);
    for (const auto& [path, bytes] :
         {std::pair{target, c.target}, std::pair{temporary, c.temporary},
          std::pair{backup, c.backup}}) {
      if (bytes) {
        ASSERT_TRUE(write_raw(path, *bytes));
      }
    }
    std::vector<HANDLE> held;
    if (c.hold_temporary) held.push_back(hold_without_delete_sharing(temporary));
    if (c.hold_backup) held.push_back(hold_without_delete_sharing(backup));
    EXPECT_EQ(detail::settle_failed_replace(target, temporary, backup), c.replaced);
    for (HANDLE handle : held) CloseHandle(handle);
    EXPECT_EQ(raw_bytes(target), c.target_after);
    EXPECT_EQ(raw_bytes(temporary), c.temporary_after);
    EXPECT_EQ(raw_bytes(backup), c.backup_after);
    if (c.backup_after) {
      // The next start, as setup sweeps the program's folder: the old file is back in place, and
      // the new one goes as a temporary a replacement cut short.
      const auto settled = remove_stale_temporaries(dir.path(), is_hidden_temporary_name);
      ASSERT_TRUE(settled.has_value()) << settled.error().message();
      EXPECT_EQ(raw_bytes(target), c.backup_after);
      EXPECT_EQ(entry_count(dir.path()), 1u);
    }
  }
}

// A backup name already taken when a replacement needs one (the reader below makes it fall back
// to ReplaceFileW): beside the target it is stale and goes, whatever its read-only flag; one that
// cannot go refuses the replacement, and both contents stay.
TEST(FilesWin32, AReplacementOverAReaderClearsAStaleBackupFirst) {
  struct Case {
    const char* name;
    bool read_only, hold_backup;
    bool replaced;
  };
  const Case cases[] = {
      {"a stale backup", false, false, true},
      {"a stale backup a backup or sync tool made read-only", true, false, true},
      {"a stale backup another program holds", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "settings.json";
    const fs::path backup = *backup_path(target);
    ASSERT_TRUE(write_raw(target, "current"));
    ASSERT_TRUE(write_raw(backup, "stale"));
    if (c.read_only) {
      ASSERT_TRUE(SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE held = c.hold_backup ? hold_without_delete_sharing(backup) : INVALID_HANDLE_VALUE;
    const auto replaced = replace_file(target, "new");
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    CloseHandle(reader);
    EXPECT_EQ(replaced.has_value(), c.replaced);
    EXPECT_EQ(raw_bytes(target), c.replaced ? "new" : "current");
    if (c.replaced) {
      EXPECT_EQ(entry_count(dir.path()), 1u) << "a temporary or backup file stayed behind";
    } else {
      EXPECT_EQ(replaced.error().step, ReplaceStep::rename);
      EXPECT_EQ(raw_bytes(backup), "stale");
      EXPECT_EQ(entry_count(dir.path()), 2u) << "a temporary file stayed behind";
    }
  }
}

TEST(FilesWin32, ReadOnlyFilesOfTheProgramAreRemoved) {
  TempDir dir;
  const fs::path file = dir.path() / "updater.log.1";
  ASSERT_TRUE(write_raw(file, "rotated"));
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_FALSE(DeleteFileW(file.c_str())) << "the system removes read-only files: nothing to show";
  EXPECT_TRUE(remove_file(file).has_value());
  EXPECT_FALSE(raw_bytes(file).has_value());

  EXPECT_EQ(remove_file(file),
            std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  const fs::path folder = dir.path() / "folder";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(remove_file(folder).has_value());
  EXPECT_TRUE(fs::is_directory(folder));
  // A file another program holds without sharing its deletion stays, flag and all.
  const fs::path held_file = dir.path() / "held";
  ASSERT_TRUE(write_raw(held_file, "held"));
  ASSERT_TRUE(SetFileAttributesW(held_file.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE held = hold_without_delete_sharing(held_file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(remove_file(held_file).has_value());
  CloseHandle(held);
  EXPECT_NE(GetFileAttributesW(held_file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(FilesWin32, AppendWritesLineFeedsAsOneByte) {
  TempDir dir;
  const fs::path log = dir.path() / "log.jsonl";
  ASSERT_TRUE(append_line_to_regular_file(log, "{\"a\":1}\n"));
  ASSERT_TRUE(write_raw(log, "cut short"));
  ASSERT_TRUE(append_line_to_regular_file(log, "{\"b\":2}\n"));
  EXPECT_EQ(raw_bytes(log), "cut short\n{\"b\":2}\n");
}

// Whatever is at `path`, nothing is read from it or appended to it.
void expect_refused(const fs::path& path) {
  const auto read = read_regular_file(path, 1024);
  ASSERT_FALSE(read) << "read " << read->size() << " bytes";
  const auto size = regular_file_size(path);
  EXPECT_FALSE(size && *size) << "a size of " << **size;
  EXPECT_FALSE(append_line_to_regular_file(path, "line\n"));
}

TEST(FilesWin32, FoldersAndDevicesAreRefused) {
  TempDir dir;
  const fs::path folder = dir.path() / "folder";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  struct Case {
    const char* name;
    fs::path path;
    std::optional<FileError> read_error;  // when the system answers one way only
  };
  const Case cases[] = {
      {"a folder", folder, FileError::not_regular_file},
      // Device names are devices in every folder, with any extension.
      {"NUL", dir.path() / "NUL", FileError::not_regular_file},
      {"nul.txt", dir.path() / "nul.txt", FileError::not_regular_file},
      {"CON", dir.path() / "CON", std::nullopt},
      {"COM1 (there or not)", dir.path() / "COM1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.path);
    if (c.read_error) {
      EXPECT_EQ(read_regular_file(c.path, 1024), std::unexpected(*c.read_error));
    }
  }
  EXPECT_EQ(entry_count(dir.path()), 1u) << "an append made a file";
}

TEST(FilesWin32, AReplacementNeverTakesAFoldersPlace) {
  TempDir dir;
  const fs::path empty = dir.path() / "empty";
  const fs::path full = dir.path() / "full";
  ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(full.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((full / L"inside").c_str(), nullptr));
  for (const fs::path& folder : {empty, full}) {
    SCOPED_TRACE(folder.filename().string());
    const auto replaced = replace_file(folder, "x");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, ReplaceStep::rename);
    EXPECT_EQ(replaced.error().error, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(folder));
  }
  EXPECT_TRUE(fs::is_directory(full / L"inside"));
  EXPECT_EQ(entry_count(dir.path()), 2u) << "a temporary file was left behind";
}

TEST(FilesWin32, SymbolicLinksAreRefused) {
  TempDir dir;
  const fs::path target = dir.path() / "target.txt";
  ASSERT_TRUE(write_raw(target, "target"));
  const fs::path link = dir.path() / "link.txt";
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "CreateSymbolicLinkW failed (error " << GetLastError()
                 << "): Windows without the privilege or developer mode makes no symbolic link "
                    "to test with";
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "CreateSymbolicLinkW reported success but made no link (Wine 8 does so): "
                    "refusing links needs real Windows to show";
  }
  expect_refused(link);
  EXPECT_EQ(read_regular_file(link, 1024), std::unexpected(FileError::not_regular_file));
  EXPECT_EQ(raw_bytes(target), "target") << "an append went through the link";
}

TEST(FilesWin32, NamesAreUnicodeNotTheAnsiCodePage) {
  TempDir dir;
  const std::string name = "J\u00f6rg \u65e5\u672c \U0001F600";
  const fs::path folder = dir.path() / path_from_utf8(name);
  ASSERT_TRUE(ensure_dir(folder / "inner"));
  ASSERT_TRUE(atomic_replace(folder / "inner" / "f.txt", "x"));
  // The folder's name on the disk is the name's UTF-16, not its UTF-8 bytes one by one.
  EXPECT_TRUE(fs::is_directory(dir.path() / std::wstring(L"J\u00f6rg \u65e5\u672c \U0001F600")));
  EXPECT_EQ(utf8_from_path(folder.filename()), name);
  EXPECT_EQ(read_regular_file(folder / "inner" / "f.txt", 16), "x");
}

TEST(FilesWin32, StaleTemporariesGoAndOnlyThey) {
  TempDir dir;
  const auto name = hidden_temporary_name("settings.json");
  ASSERT_TRUE(name);
  ASSERT_TRUE(write_raw(dir.path() / path_from_utf8(*name), "left"));
  // One a backup or sync tool made read-only goes too.
  const auto read_only = hidden_temporary_name("settings.json");
  ASSERT_TRUE(read_only);
  const fs::path read_only_path = dir.path() / path_from_utf8(*read_only);
  ASSERT_TRUE(write_raw(read_only_path, "left"));
  ASSERT_TRUE(SetFileAttributesW(read_only_path.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(write_raw(dir.path() / "settings.json", "kept"));
  const auto folder_name = hidden_temporary_name("folder");
  ASSERT_TRUE(folder_name);
  ASSERT_TRUE(CreateDirectoryW((dir.path() / path_from_utf8(*folder_name)).c_str(), nullptr));
  EXPECT_EQ(remove_stale_temporaries(dir.path(), is_hidden_temporary_name), 2u);
  EXPECT_EQ(entry_count(dir.path()), 2u);
  EXPECT_EQ(remove_stale_temporaries(dir.path() / "missing", is_hidden_temporary_name), 0u);
}

TEST(FilesWin32, AppDataIsTheRoamingKnownFolder) {
  PWSTR roaming = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
  const fs::path expected = fs::path(roaming) / "vorlane.brambleton";
  CoTaskMemFree(roaming);
  EXPECT_EQ(app_data_dir("vorlane.brambleton"), expected);
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x"}) {
    EXPECT_EQ(app_data_dir(bad), std::unexpected(AppDirError::bad_identifier)) << bad;
  }
}

}  // namespace
}  // namespace support
