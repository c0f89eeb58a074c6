// The single instance on Windows: two real processes meeting through the mutex and the window
// message, the window's sender check, the later launch's patience, and the next launch once the
// instance has ended.
#include "framework/detail/single_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/platform/win32/user_access.hpp"
#include "support/text_win32.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/heard_launches.hpp"
#include "tests/windows/platform/wine_helpers.hpp"

namespace framework {
namespace {

using namespace platform_testing;
using namespace std::chrono_literals;

using testing::Heard;

// A null result stands both for a claim that failed, which is also recorded as a test failure, and
// for one handed over to an instance that already exists, so callers assert on it before going on.
std::unique_ptr<SingleInstance> become_instance(const SingleInstance::Options& options,
                                                Heard& heard) {
  auto claim = SingleInstance::claim(options, {{"prog"}, "C:\\"});
  EXPECT_TRUE(claim.has_value()) << (claim ? "" : claim.error().message);
  if (!claim || claim->handed_over()) return nullptr;
  // The callback keeps a reference to `heard`, so a caller declares its Heard before the instance
  // and the instance is destroyed first.
  claim->instance->serve([&heard](LaterLaunch h) { heard.add(std::move(h)); });
  return std::move(claim->instance);
}

// A claim made on a thread of its own, as a later launch in another process would.
std::expected<InstanceClaim, Error> claim_elsewhere(const SingleInstance::Options& options,
                                                    const LaterLaunch& mine) {
  // The optional gives the thread an empty place to fill. Joining before the read keeps the
  // captured references valid and makes the result visible here.
  std::optional<std::expected<InstanceClaim, Error>> result;
  std::thread([&] { result = SingleInstance::claim(options, mine); }).join();
  return std::move(*result);
}

TEST(SingleInstanceWin32, ALaterProcessHandsItsDeepLinkToTheRunningOneThroughTheWindow) {
  fixtures::TempDir temp;
  const std::wstring name = unique_name(L"brambleton-test");
  const auto heard = temp.path() / "heard";
  Process instance(helper_program(),
                   {helper_program().wstring(), L"instance", name, heard.wstring()});
  ASSERT_TRUE(instance.started());
  auto ready = heard;
  ready += L".ready";
  // The later launch starts only once the ready file is there; started earlier, it could find no
  // instance and become one itself.
  ASSERT_TRUE(wait_for_file(ready));

  // The characters outside ASCII and the blank show that the link survives the quoting of the
  // command line and the conversion from UTF-16 to UTF-8.
  const std::wstring link = L"brambleton://open/\u65e5\u672c?x=a b";
  Process later(helper_program(),
                {helper_program().wstring(), L"launch", name, L"C:\\prog.exe", link, L""});
  EXPECT_EQ(later.wait(), 0U);  // handed over, and ended with 0
  // The file may exist before its last byte is written, so the test also waits for the instance to
  // end with 0 before reading it.
  ASSERT_TRUE(wait_for_file(heard));
  EXPECT_EQ(instance.wait(), 0U);
  const auto records = split_records(fixtures::read_file(heard));
  // Three arguments and the working folder make four records. The empty last argument still
  // counts, because each record is ended by its own NUL.
  ASSERT_EQ(records.size(), 4U);
  EXPECT_EQ(records[0], "C:\\prog.exe");
  EXPECT_EQ(records[1], support::utf8_from_wide(link, support::IllFormed::replace));
  EXPECT_EQ(records[2], "");
  EXPECT_FALSE(records[3].empty());  // the later launch's working folder
}

TEST(SingleInstanceWin32, TheNextLaunchAfterTheInstanceEndedBecomesTheInstance) {
  const SingleInstance::Options options{.folder = unique_name(L"brambleton-test")};
  Heard heard;
  auto first = become_instance(options, heard);
  ASSERT_NE(first, nullptr);
  // A second claim in this process, even on the claiming thread, is a later launch.
  auto again = SingleInstance::claim(options, {{"prog", "same thread"}, "C:\\"});
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // claim that holds a value.
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_TRUE(again->handed_over());
  ASSERT_TRUE(claim_elsewhere(options, {{"prog", "x"}, "C:\\"}).value().handed_over());
  // There is no wait before this read: the test relies on a claim reporting a hand-over only after
  // the instance's callback has run, and on the launches being heard in the order they were made.
  EXPECT_EQ(heard.read(),
            (std::vector<LaterLaunch>{{{"prog", "same thread"}, "C:\\"}, {{"prog", "x"}, "C:\\"}}));
  // Destroying the instance gives up its claim, so the same options must now yield a new instance
  // instead of a hand-over.
  first.reset();
  auto next = claim_elsewhere(options, {{"prog"}, "C:\\"});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_FALSE(next->handed_over());
}

TEST(SingleInstanceWin32, ALaterLaunchWaitsForAnInstanceNotServingYetAndThenGivesUp) {
  // With 300ms of patience and a try about every 20ms, a later launch has room for some fifteen
  // tries before it gives up.
  const SingleInstance::Options options{
      .folder = unique_name(L"brambleton-test"), .patience = 300ms, .retry_interval = 20ms};
  auto claim = SingleInstance::claim(options, {{"prog"}, "C:\\"});
  ASSERT_TRUE(claim.has_value());
  ASSERT_FALSE(claim->handed_over());
  // Not serving: no window answers, and the later launch gives up once its patience is spent.
  const auto start = std::chrono::steady_clock::now();
  auto later = claim_elsewhere(options, {{"prog", "x"}, "C:\\"});
  ASSERT_FALSE(later.has_value());
  EXPECT_NE(later.error().message.find("does not answer"), std::string::npos);
  // Only the lower bound is checked, so a slow machine cannot fail this. The clock was read before
  // the claim began, so the measured time covers the whole patience.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // Serving from a moment later: a launch that came meanwhile is heard.
  Heard heard;
  // This thread alone uses `claim` until it is joined. Its 100ms delay is far below the 10s of
  // patience the waiting launch is given.
  std::thread serve_later([&] {
    std::this_thread::sleep_for(100ms);
    claim->instance->serve([&heard](LaterLaunch h) { heard.add(std::move(h)); });
  });
  auto waited =
      claim_elsewhere({.folder = options.folder, .patience = 10s}, {{"prog", "y"}, "C:\\"});
  // The join comes before the assertions, because an ASSERT that returned with the thread still
  // joinable would end the whole test program through std::terminate.
  serve_later.join();
  ASSERT_TRUE(waited.has_value()) << waited.error().message;
  EXPECT_TRUE(waited->handed_over());
  EXPECT_EQ(heard.read(), (std::vector<LaterLaunch>{{{"prog", "y"}, "C:\\"}}));
}

// Sends a WM_COPYDATA to the instance's window as a foreign or careless sender would.
LRESULT send_copy_data(HWND instance, HWND sender, ULONG_PTR tag, const std::string& bytes) {
  COPYDATASTRUCT data{};
  data.dwData = tag;
  data.cbData = static_cast<DWORD>(bytes.size());
  // lpData is not const in the Windows structure, hence the cast; a receiver of WM_COPYDATA must
  // treat the data as read-only.
  data.lpData = const_cast<char*>(bytes.data());
  DWORD_PTR answer = 0;
  // The limit of 5000ms keeps a window that never answers from hanging the test. That case gives
  // -1, which matches neither answer the cases below expect.
  if (!::SendMessageTimeoutW(instance, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                             reinterpret_cast<LPARAM>(&data), SMTO_BLOCK, 5000, &answer)) {
    return -1;
  }
  return static_cast<LRESULT>(answer);
}

TEST(SingleInstanceWin32, TheWindowHearsOnlyWellFormedHandOversFromAWindowOfItsUser) {
  const SingleInstance::Options options{.folder = unique_name(L"brambleton-test")};
  Heard heard;
  auto instance = become_instance(options, heard);
  ASSERT_NE(instance, nullptr);
  // The instance's window is message-only, so it is searched for under HWND_MESSAGE. Its class is
  // left open and its title is what socket_path() returns.
  HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, instance->socket_path().c_str(), nullptr);
  ASSERT_NE(window, nullptr);
  // A real window of this process, and so of this user, serves as the acceptable sender. Being
  // message-only, it shows nothing on the screen.
  HWND mine =
      ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  const LaterLaunch sample{{"prog", "brambleton://x"}, "C:\\"};
  const std::string good = encode_later_launch(sample).value();
  // This must equal the tag the instance's window accepts, or the last case would be refused like
  // the others.
  constexpr ULONG_PTR kTag = 0x42524931;
  struct Case {
    const char* name;
    HWND sender;
    ULONG_PTR tag;
    std::string bytes;
    bool heard;
  };
  // Each refused case differs from the accepted last one in a single respect (sender, tag or
  // bytes), so a failure points to the check that let it through.
  const Case cases[] = {
      {"no sender window", nullptr, kTag, good, false},
      {"a sender that is no window", reinterpret_cast<HWND>(0x1234), kTag, good, false},
      {"another message's tag", mine, kTag + 1, good, false},
      {"a malformed message", mine, kTag, good.substr(0, good.size() - 1), false},
      {"an empty message", mine, kTag, "", false},
      {"a well-formed message from a window of this user", mine, kTag, good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken anew for each case: the five refusals must leave it at 0, and the last
    // case must move it from 0 to 1.
    const std::size_t before = heard.read().size();
    EXPECT_EQ(send_copy_data(window, c.sender, c.tag, c.bytes), c.heard ? 0x4b : 0);
    EXPECT_EQ(heard.read().size(), before + (c.heard ? 1 : 0));
  }
  ::DestroyWindow(mine);
}

TEST(SingleInstanceWin32, AWindowOfAnotherUserIsNeitherHeardNorSentTo) {
  GTEST_SKIP() << "Wine runs every process as the one user of its prefix: a window or a launch of "
                  "another user cannot be made here (the check compares the token users' SIDs)";
}

TEST(SingleInstanceWin32, TheMutexGrantsItsUserAloneWhateverTheElevation) {
  const SingleInstance::Options options{.folder = unique_name(L"brambleton-test")};
  auto claim = SingleInstance::claim(options, {{"prog"}, "C:\\"});
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  ASSERT_FALSE(claim->handed_over());
  // READ_CONTROL is the right needed to read an object's security descriptor; nothing more is
  // asked for.
  HANDLE mutex = ::OpenMutexW(READ_CONTROL, FALSE, claim->instance->lock_path().c_str());
  ASSERT_NE(mutex, nullptr);
  PSECURITY_DESCRIPTOR security = nullptr;
  PACL dacl = nullptr;
  // `dacl` points into the block returned through `security`, so it is not freed on its own, and
  // that block must live until the entry and its SID have been read.
  ASSERT_EQ(::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &security),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::CloseHandle(mutex);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(security, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the mutex takes no inherited access";
  // A null access list would mean full access for everyone, so it must be ruled out before the
  // entries are counted.
  ASSERT_NE(dacl, nullptr);
  // One entry, which allows, and whose SID is this user's: together these checks show that nobody
  // else is granted access.
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  wchar_t* grantee = nullptr;
  // SidStart is only the first DWORD of a SID whose length varies and which runs on past the
  // structure, so its address serves as the SID's address.
  ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &grantee));
  EXPECT_EQ(std::wstring(grantee), win32::own_user().value().text);
  ::LocalFree(grantee);
  ::LocalFree(security);
}

// A mutex that gives this user no more than waiting on it, as one an elevated instance made with
// the system's default access gives a later launch that is not elevated: the launch still finds
// the instance and hands over, where opening the mutex for everything was refused.
TEST(SingleInstanceWin32, AMutexThatGrantsOnlyWaitingStillLeadsToTheInstance) {
  const SingleInstance::Options options{.folder = unique_name(L"brambleton-test")};
  const std::wstring sid = win32::own_user().value().text;
  // This must match the name the claim builds from the same options; otherwise the claim would
  // make a mutex of its own and never meet this one.
  const std::wstring name = L"Local\\" + options.folder.wstring() + L"-" + sid + L"-instance";
  // In this descriptor text, D: begins the access list, P shuts out inherited entries, and the one
  // A entry allows the given mask to this user's SID.
  const std::wstring only_waiting = L"D:P(A;;0x00100000;;;" + sid + L")";
  PSECURITY_DESCRIPTOR security = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      only_waiting.c_str(), SDDL_REVISION_1, &security, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
  // Its maker owns it, as the instance's claiming thread would.
  HANDLE made =
      ::CreateMutexExW(&attributes, name.c_str(), CREATE_MUTEX_INITIAL_OWNER, MUTEX_ALL_ACCESS);
  ::LocalFree(security);
  ASSERT_NE(made, nullptr);
  // For a name that exists, CreateMutexW opens the mutex and asks for full access, which the list
  // above should refuse with a null handle.
  HANDLE full = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (full != nullptr) {
    ::CloseHandle(full);
    ::CloseHandle(made);
    GTEST_SKIP() << "Wine opened the mutex for everything despite its access list: the refusal "
                    "an elevated instance's mutex meets needs real Windows to show";
  }
  // No other Windows call may come between the refused CreateMutexW and this check, as it could
  // replace the last error.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // On the maker's thread the claim takes the mutex again and serves the window.
  Heard heard;
  // Windows grants a mutex again to the thread that already owns it, so this claim is not stopped
  // by `made`. The later claim comes from another thread and finds the mutex held.
  auto instance = become_instance(options, heard);
  ASSERT_NE(instance, nullptr);
  auto later = claim_elsewhere(options, {{"prog", "brambleton://x"}, "C:\\"});
  ASSERT_TRUE(later.has_value()) << later.error().message;
  EXPECT_TRUE(later->handed_over());
  EXPECT_EQ(heard.read(), (std::vector<LaterLaunch>{{{"prog", "brambleton://x"}, "C:\\"}}));
  instance.reset();
  ::ReleaseMutex(made);
  ::CloseHandle(made);
}

TEST(SingleInstanceWin32, AnElevatedInstanceHearsALaterLaunchThatIsNot) {
  GTEST_SKIP() << "Wine runs every process at one level, without elevation or integrity levels: "
                  "the message filter that lets WM_COPYDATA up to an elevated instance, and a "
                  "sender's user read across elevation, need real Windows to show";
}

TEST(SingleInstanceWin32, TheObjectsAreNamedFromTheIdentifierInTheSessionNamespace) {
  EXPECT_EQ(SingleInstance::default_folder("vorlane.brambleton").value(), L"vorlane.brambleton");
  // The refused identifiers are the empty one, the two dot names, those with a path separator, and
  // a byte that can never occur in UTF-8.
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "\xff"}) {
    EXPECT_FALSE(SingleInstance::default_folder(bad).has_value()) << bad;
  }
  const SingleInstance::Options options{.folder = unique_name(L"brambleton-test")};
  auto claim = SingleInstance::claim(options, {{"prog"}, "C:\\"});
  ASSERT_TRUE(claim.has_value());
  const std::wstring mutex = claim->instance->lock_path().wstring();
  // Only the beginning is fixed: the text of a SID starts with S-1-, and the rest depends on the
  // user running the test.
  EXPECT_TRUE(mutex.starts_with(L"Local\\" + options.folder.wstring() + L"-S-1-")) << mutex;
  // The mutex lives under that name in the session's namespace.
  HANDLE opened = ::OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str());
  ASSERT_NE(opened, nullptr);
  ::CloseHandle(opened);
}

}  // namespace
}  // namespace framework
