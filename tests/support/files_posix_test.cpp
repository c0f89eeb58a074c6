// Tests of the file helpers where only a POSIX system makes the case: modes and the umask, links,
// FIFOs, sockets, /proc, another user's files, the XDG folders.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "support/files.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/file_mode.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

using fixtures::entries;
using fixtures::mode_of;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

// Runs the file helpers on real files in temporary folders: replacing, sweeping stale temporaries,
// removing, appending, reading within a limit, and choosing and creating the per-user folders. The
// tests compare mode bits, link targets and whole folder listings, because what a helper must
// leave alone matters as much as what it changes. Modes of newly created files and folders are
// expected relative to the umask of the running process. The tests that choose a folder pass a map
// in place of the real environment, so that their results do not hang on the user's own variables.
mode_t current_umask() {
  // The mask can be read only by setting another, so the old one is put back at once. A file
  // created by another thread in between would get the temporary mask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

TEST(AtomicReplace, ANewFileTakesTheUmasksBits) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(atomic_replace(target, "first").has_value());
  // With a umask of 022 this is 0666 & ~022 = 0644.
  EXPECT_EQ(mode_of(target), 0666 & ~current_umask());
}

TEST(AtomicReplace, KeepsTheTargetsPermissionBitsAndItsOwnersAccess) {
  TempDir dir;
  const fs::path target = dir.path() / "secret";
  // The expected mode is the old one with the owner's read and write bits added: 0040 | 0600 =
  // 0640 and 0444 | 0600 = 0644, while 0755 already has both and stays.
  struct Case {
    mode_t before;
    mode_t after;
  };
  // A private file stays private and a shared one shared, but the owner can always read the new
  // file back (and write it, as the program does).
  const Case cases[] = {{0600, 0600}, {0640, 0640}, {0604, 0604}, {0000, 0600},
                        {0040, 0640}, {0400, 0600}, {0444, 0644}, {0755, 0755}};
  for (const auto& c : cases) {
    // The trace prints the mode in decimal, so 0600 appears as 384.
    SCOPED_TRACE(c.before);
    // The previous round left the file writable for its owner, so it can be filled again before
    // the mode under test is set.
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    ASSERT_TRUE(atomic_replace(target, "new").has_value());
    EXPECT_EQ(mode_of(target), c.after);
    EXPECT_EQ(read_file(target), "new");
  }
}

TEST(AtomicReplace, ReplacesALinkItselfNotWhatItPointsTo) {
  TempDir dir;
  const fs::path pointee = dir.path() / "pointee";
  const fs::path link = dir.path() / "link";
  write_file(pointee, "untouched");
  fs::create_symlink(pointee, link);
  // A rename replaces the directory entry, so the link gives way to a regular file and its target
  // is never opened.
  ASSERT_TRUE(atomic_replace(link, "replaced").has_value());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "replaced");
  EXPECT_EQ(read_file(pointee), "untouched");
}

TEST(AtomicReplace, WorksForTheLongestFileName) {
  TempDir dir;
  const std::string name(255, 'n');  // NAME_MAX: the temporary name must not grow past it
  ASSERT_TRUE(atomic_replace(dir.path() / name, "long").has_value());
  // Comparing the whole folder also shows that no temporary file stayed behind.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{name});
}

TEST(ReplaceFile, UsesTheCallersNamesAndReportsTheFailedStep) {
  TempDir dir;
  const fs::path target = dir.path() / "prefs.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0600);
  // Fresh names each time, the permission bits from the umask, no folder sync.
  const ReplaceOptions own{
      .temporary_name = [](std::string_view) -> std::expected<std::string, std::error_code> {
        // Eight characters out of two make 2^8 = 256 possible names. A failure of the random
        // source is handed on as the error of the naming step.
        auto random = random_characters("ab", 8);
        if (!random) return std::unexpected(random.error());
        return ".tmp" + *random;
      },
      .max_names = 4,
      .keep_permissions = false,
      .sync_folder = false};
  ASSERT_TRUE(replace_file(target, "new", own).has_value());
  EXPECT_EQ(read_file(target), "new");
  // The old file had 0600, so under a umask of 022 the expected 0644 shows that its bits were not
  // carried over.
  EXPECT_EQ(mode_of(target), 0666 & ~current_umask());
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"prefs.json"});

  // Every name taken: the creation gives up after max_names, naming the last path it tried.
  write_file(dir.path() / ".tmp-taken", "someone else's");
  const ReplaceOptions taken{
      .temporary_name = [](std::string_view) -> std::expected<std::string, std::error_code> {
        return std::string(".tmp-taken");
      },
      .max_names = 3};
  const auto collided = replace_file(target, "newer", taken);
  ASSERT_FALSE(collided.has_value());
  EXPECT_EQ(collided.error().step, ReplaceStep::create_temporary);
  EXPECT_EQ(collided.error().error, std::errc::file_exists);
  EXPECT_EQ(collided.error().temporary, dir.path() / ".tmp-taken");
  // The file belongs to someone else, so giving up must neither overwrite it nor clean it away as
  // if it were this call's own temporary.
  EXPECT_EQ(read_file(dir.path() / ".tmp-taken"), "someone else's");

  // A folder in the target's place: the rename fails and its temporary file goes again.
  fs::create_directory(dir.path() / "occupied");
  write_file(dir.path() / "occupied" / "inside", "kept");
  const auto renamed = replace_file(dir.path() / "occupied", "bytes", own);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().step, ReplaceStep::rename);
  // The error still carries the temporary's path after the removal, which lets the test look for
  // that very file.
  EXPECT_FALSE(fs::exists(renamed.error().temporary));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{".tmp-taken", "occupied", "prefs.json"}));
}

TEST(RemoveStaleTemporaries, RemovesOnlyTheOwnersRegularFilesOfThePattern) {
  TempDir dir;
  // Link targets lie outside the swept folder, so harm done by following a link can be told apart
  // from the sweep itself.
  TempDir elsewhere;
  const fs::path& folder = dir.path();
  // Names come from the function whose pattern the sweep recognises. Two draws for settings.json
  // must differ, or the expected count of three would not be reached.
  const auto drawn = [](std::string_view target) { return *hidden_temporary_name(target); };
  const std::string stale_settings = drawn("settings.json");
  const std::string stale_geometry = drawn("geometry.json");
  const std::string empty_stale = drawn("settings.json");
  write_file(folder / "settings.json", "{}");
  write_file(folder / stale_settings, "{\"half");
  write_file(folder / stale_geometry, "[1,2");
  write_file(folder / empty_stale, "");
  // The sweep must not depend on being able to open a leftover, since an ordinary user cannot open
  // a file of mode 0.
  ASSERT_EQ(::chmod((folder / empty_stale).c_str(), 0), 0);

  // Names of the pattern on what is not a regular file, and a file of another user.
  const std::string link_name = drawn("link");
  write_file(elsewhere.path() / "pointed-to", "kept");
  fs::create_symlink(elsewhere.path() / "pointed-to", folder / link_name);
  const std::string dangling_name = drawn("dangling");
  fs::create_symlink(elsewhere.path() / "missing", folder / dangling_name);
  // A link of a backup's name is neither followed nor put back in its missing file's place.
  const std::string backup_link = backup_path(folder / "linked")->filename();
  fs::create_symlink(elsewhere.path() / "pointed-to", folder / backup_link);
  const std::string folder_name = drawn("folder");
  fs::create_directory(folder / folder_name);
  write_file(folder / folder_name / "inside", "kept");
  const std::string fifo_name = drawn("fifo");
  ASSERT_EQ(::mkfifo((folder / fifo_name).c_str(), 0600), 0);
  const std::string foreign_name = drawn("foreign");
  write_file(folder / foreign_name, "theirs");
  // Changing the owner normally takes privileges. Run as root, the file goes to user 0 + 1 = 1,
  // and the group argument of -1 leaves the group alone. Without the privilege the file is removed
  // and drops out of the expected listing, so the other checks still run.
  const bool can_give_away =
      ::chown((folder / foreign_name).c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
  if (!can_give_away) fs::remove(folder / foreign_name);

  // Names close to the pattern but not of it.
  for (const std::string_view unrelated :
       {".settings.json.tmp", "settings.json.0123456789abcdef.tmp", ".settings.json.0123",
        ".settings.json.0123456789ABCDEF.tmp", "notes.txt"}) {
    // Each name misses the pattern in some way: no random part, no leading dot, a short random
    // part without the ending, upper-case digits, or nothing in common at all.
    write_file(folder / unrelated, "kept");
  }

  const auto removed = remove_stale_temporaries(folder, is_hidden_temporary_name);
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  // These are the two half-written files and the empty one of mode 0; neither size nor mode spares
  // a leftover.
  EXPECT_EQ(*removed, 3u);
  std::set<std::string> left = {"settings.json",
                                link_name,
                                dangling_name,
                                backup_link,
                                folder_name,
                                fifo_name,
                                ".settings.json.tmp",
                                "settings.json.0123456789abcdef.tmp",
                                ".settings.json.0123",
                                ".settings.json.0123456789ABCDEF.tmp",
                                "notes.txt"};
  if (can_give_away) left.insert(foreign_name);
  EXPECT_EQ(entries(folder), left);
  EXPECT_EQ(read_file(elsewhere.path() / "pointed-to"), "kept");
  EXPECT_EQ(read_file(folder / folder_name / "inside"), "kept");
  EXPECT_EQ(read_file(folder / "settings.json"), "{}");

  // The caller's test decides what is a temporary name; a second run finds nothing more.
  const auto by_caller =
      remove_stale_temporaries(folder, [](std::string_view name) { return name == "notes.txt"; });
  ASSERT_TRUE(by_caller.has_value());
  EXPECT_EQ(*by_caller, 1u);
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  // Comparing the result with a plain number holds only if the call succeeded and its count is 0.
  EXPECT_EQ(remove_stale_temporaries(folder, is_hidden_temporary_name), 0u);
}

TEST(RemoveFile, RemovesANameWhateverItsModeAndNeverWhatALinkPointsTo) {
  TempDir dir;
  const fs::path locked = dir.path() / "updater.log.1";
  write_file(locked, "rotated");
  // Removing a name takes write access to the folder, not to the file, so mode 0 must not stand in
  // the way.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_TRUE(remove_file(locked).has_value());
  // Looks at the name itself without following a link, so a leftover dangling link would be
  // noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(locked)));
  // A missing file is reported as an error, so a caller that does not mind has to let this code
  // pass.
  const auto missing = remove_file(locked);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  write_file(dir.path() / "target", "kept");
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  EXPECT_TRUE(remove_file(dir.path() / "link").has_value());
  EXPECT_EQ(read_file(dir.path() / "target"), "kept");

  fs::create_directory(dir.path() / "folder");
  // The folder is empty, so a removal that also took empty folders would succeed here and fail the
  // test.
  EXPECT_FALSE(remove_file(dir.path() / "folder").has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

TEST(AppendLineToRegularFile, RefusesLinksAndFifosAndNeverBlocks) {
  TempDir dir;
  const fs::path log = dir.path() / "a.log";
  write_file(log, "one\n");
  fs::create_symlink(log, dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // no reader: must not block
  // The link leads to a regular file, so a check that followed it would accept the path; the link
  // itself has to be judged.
  for (const char* name : {"link", "fifo"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir.path() / name;
    EXPECT_EQ(regular_file_size(path).error(), FileError::not_regular_file);
    EXPECT_EQ(append_line_to_regular_file(path, "x\n").error(), FileError::not_regular_file);
  }
  // Nothing went through the link.
  EXPECT_EQ(read_file(log), "one\n");
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "hello", "hello\n");
  write_file(root / "empty", "");
  write_file(root / "ten", "0123456789");
  fs::create_symlink(root / "hello", root / "link");
  fs::create_symlink(root / "nowhere", root / "dangling");
  fs::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);  // no writer: opening must not block

  // A bound Unix socket leaves a socket entry in the folder.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "socket").native();
  // The address holds the path in a small fixed array, 108 bytes on Linux, so a long temporary
  // folder has to be caught before the copy. The strict comparison leaves room for the terminating
  // zero, which the + 1 copies along.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    fs::path path;
    std::size_t max_bytes;
    std::optional<std::string> content;  // nothing when an error is expected
    // Looked at only in rows without content; the others leave it value-initialised.
    FileError error;
  };
  using enum FileError;
  // The limit is inclusive: ten bytes pass with 10 and fail with 9, and an empty file passes with
  // 0. A path that leads through a regular file counts as not found, just like one through a
  // missing folder. A dangling link is not a regular file rather than not found, because the link
  // is judged and not its target.
  const Case cases[] = {
      {root / "hello", 1024, "hello\n", {}},
      {root / "empty", 1024, "", {}},
      {root / "empty", 0, "", {}},
      {root / "ten", 10, "0123456789", {}},
      {root / "ten", 9, std::nullopt, too_large},
      {root / "missing", 1024, std::nullopt, not_found},
      {root / "missing" / "file", 1024, std::nullopt, not_found},
      {root / "hello" / "file", 1024, std::nullopt, not_found},
      {root / "link", 1024, std::nullopt, not_regular_file},
      {root / "dangling", 1024, std::nullopt, not_regular_file},
      {root / "folder", 1024, std::nullopt, not_regular_file},
      {root / "fifo", 1024, std::nullopt, not_regular_file},
      {root / "socket", 1024, std::nullopt, not_regular_file},
      {"/dev/null", 1024, std::nullopt, not_regular_file},
      // /proc files claim size 0 yet have content: the limit holds while reading too.
      {"/proc/self/status", 10, std::nullopt, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " max " << c.max_bytes);
    const auto result = read_regular_file(c.path, c.max_bytes);
    if (c.content) {
      ASSERT_TRUE(result.has_value()) << to_string(result.error());
      EXPECT_EQ(*result, *c.content);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error) << to_string(result.error());
    }
  }
  ::close(sock);
}

TEST(ReadRegularFile, ReadsFilesWhoseSizeIsUnknownUpFront) {
  // Content beyond the reported size (0 for /proc) is read through to the end.
  const auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.has_value()) << to_string(status.error());
  // A reader that trusted the reported size of 0 would return empty text and miss this field. The
  // limit of 1 << 20, or 1,048,576 bytes, is only a ceiling.
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

using Environment = std::map<std::string, std::string, std::less<>>;

// The returned lookup owns the map, so it can be used after the argument is gone. An unset name
// gives nothing while an empty value gives an empty string, which lets the tests tell the two
// apart.
EnvLookup fake_env(Environment values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    // The transparent comparator of the map allows a search by string_view without building a
    // string first.
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppDataDir, FollowsXdgConfigHomeThenHome) {
  struct Case {
    const char* name;
    Environment env;
    const char* expected;
  };
  // The XDG variable counts only when it holds an absolute path: both xdg and the empty value fall
  // through to .config under HOME. A trailing slash leads to the same folder as none.
  const Case cases[] = {
      {"xdg wins", {{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/vorlane.brambleton"},
      {"xdg with slash", {{"XDG_CONFIG_HOME", "/xdg/"}}, "/xdg/vorlane.brambleton"},
      {"relative xdg ignored",
       {{"XDG_CONFIG_HOME", "xdg"}, {"HOME", "/home/u"}},
       "/home/u/.config/vorlane.brambleton"},
      {"empty xdg ignored",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/vorlane.brambleton"},
      {"home only", {{"HOME", "/home/u"}}, "/home/u/.config/vorlane.brambleton"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = app_data_dir("vorlane.brambleton", fake_env(c.env));
    ASSERT_TRUE(dir.has_value()) << to_string(dir.error());
    EXPECT_EQ(*dir, fs::path(c.expected));
  }
}

// The cache folder follows the same rules with its own variable and home folder; neither variable
// stands in for the other.
TEST(AppCacheDir, FollowsXdgCacheHomeThenHome) {
  struct Case {
    const char* name;
    Environment env;
    const char* expected;
  };
  const Case cases[] = {
      {"xdg wins",
       {{"XDG_CACHE_HOME", "/cached"}, {"HOME", "/home/u"}},
       "/cached/vorlane.brambleton"},
      {"relative xdg ignored",
       {{"XDG_CACHE_HOME", "cached"}, {"HOME", "/home/u"}},
       "/home/u/.cache/vorlane.brambleton"},
      {"the config variable is not the cache's",
       {{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}},
       "/home/u/.cache/vorlane.brambleton"},
      {"home only", {{"HOME", "/home/u"}}, "/home/u/.cache/vorlane.brambleton"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = app_cache_dir("vorlane.brambleton", fake_env(c.env));
    ASSERT_TRUE(dir.has_value()) << to_string(dir.error());
    EXPECT_EQ(*dir, fs::path(c.expected));
  }
  // HOME is usable here, so the slash in the identifier alone causes the refusal, as it does for
  // the data folder.
  EXPECT_EQ(app_cache_dir("a/b", fake_env({{"HOME", "/home/u"}})).error(),
            AppDirError::bad_identifier);
}

TEST(AppDataDir, FallsBackToTheUserDatabaseWithoutAnAbsoluteHome) {
  for (const Environment& env :
       {Environment{}, Environment{{"HOME", "relative"}}, Environment{{"HOME", ""}}}) {
    // HOME is unset, relative or empty in turn, so the answer comes from the machine's real user
    // database and only the shape of the path can be checked.
    const auto dir = app_data_dir("vorlane.brambleton", fake_env(env));
    if (!dir) {
      EXPECT_EQ(dir.error(), AppDirError::no_home);  // a user without a passwd entry
      continue;
    }
    EXPECT_TRUE(dir->is_absolute()) << *dir;
    EXPECT_EQ(dir->filename(), "vorlane.brambleton");
    EXPECT_EQ(dir->parent_path().filename(), ".config");
  }
}

TEST(AppDataDir, RefusesIdentifiersThatAreNotOneFolderName) {
  const auto env = fake_env({{"HOME", "/home/u"}});
  // The last identifier needs its explicit length of 3: without it the view would end at the zero
  // byte and leave a, an ordinary folder name.
  for (std::string_view id :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\0b", 3)}) {
    SCOPED_TRACE(testing::Message() << '"' << id << '"');
    const auto dir = app_data_dir(id, env);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), AppDirError::bad_identifier);
  }
}

TEST(EnsureDir, CreatesMissingFoldersPrivately) {
  TempDir dir;
  const fs::path nested = dir.path() / "a" / "b" / "c";
  // A umask of 022 leaves 0700 unchanged, as it only takes away bits that are not in it.
  const mode_t expected_mode = 0700 & ~current_umask();
  ASSERT_TRUE(ensure_dir(nested).has_value());
  EXPECT_TRUE(fs::is_directory(nested));
  // Parents made on the way have to be as private as the last folder, so the outermost one is
  // checked beside it.
  EXPECT_EQ(mode_of(dir.path() / "a"), expected_mode);
  EXPECT_EQ(mode_of(nested), expected_mode);

  // Existing folders (and links to them) are accepted and left as they are.
  ASSERT_EQ(::chmod(nested.c_str(), 0755), 0);
  EXPECT_TRUE(ensure_dir(nested).has_value());
  // 0755 differs from the mode given to new folders, so a call that reset the mode of an existing
  // one would show.
  EXPECT_EQ(mode_of(nested), 0755);
  fs::create_directory_symlink(nested, dir.path() / "link");
  EXPECT_TRUE(ensure_dir(dir.path() / "link").has_value());
  // Appending an empty name gives a path with a trailing slash and an empty last element, which
  // must still create the folder before it.
  EXPECT_TRUE(ensure_dir(dir.path() / "trailing" / "").has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "trailing"));
}

TEST(EnsureDir, RefusesADanglingLink) {
  TempDir dir;
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  const auto result = ensure_dir(dir.path() / "dangling");
  ASSERT_FALSE(result.has_value());
  // Creating a folder over a dangling link fails because the name exists, yet no folder can be
  // reached through it; the caller gets the error that says so.
  EXPECT_EQ(result.error(), std::errc::not_a_directory) << result.error().message();
}

}  // namespace
}  // namespace support
