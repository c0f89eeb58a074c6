// The driver as a Windows process: its arguments arrive as Unicode (not the ANSI code page's
// "??"), a lone surrogate among them stays not valid Unicode, and its standard input, output and
// error carry their bytes as they are (a line feed is one byte, ^Z is no end of input).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <utility>

#include "support/text_win32.hpp"
#include "tools/driver/driver.hpp"

namespace {

struct Finished {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// Reads all of a pipe on a thread of its own, so that neither pipe fills while the other waits.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe) : pipe_(pipe), thread_([this] { run(); }) {}
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
    CloseHandle(pipe_);
  }
  std::string take() {
    thread_.join();
    return std::move(text_);
  }

 private:
  void run() {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe_, chunk, sizeof chunk, &got, nullptr) && got > 0) text_.append(chunk, got);
  }
  HANDLE pipe_;
  std::string text_;
  std::thread thread_;
};

// Starts the driver with `arguments` (a command line's tail, as CreateProcessW takes it), writes
// `input` to it, closes its input and waits for it to end.
Finished run_driver(const std::wstring& arguments, const std::string& input) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  EXPECT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&err_read, &err_write, &inherit, 0));
  // Only the child's ends are inherited.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::wstring command_line =
      L"\"" + support::wide_from_utf8(BRAMBLETON_DRIVER, support::IllFormed::replace) + L"\" " +
      arguments;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  Finished finished;
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    CloseHandle(in_write);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return finished;
  }
  PipeReader out(out_read);
  PipeReader err(err_read);
  DWORD written = 0;
  WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(in_write);
  WaitForSingleObject(process.hProcess, 60'000);
  GetExitCodeProcess(process.hProcess, &finished.exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  finished.out = out.take();
  finished.err = err.take();
  return finished;
}

TEST(DriverWin32, ArgumentsArriveAsUnicode) {
  struct Case {
    const char* name;
    std::wstring argument;
    std::string echoed;  // in the refusal's text
  };
  const Case cases[] = {
      {"CJK", L"\u65e5\u672c", "\u65e5\u672c"},
      {"Latin-1 range", L"b\u00fccher", "b\u00fccher"},
      {"beyond the BMP", L"\U0001F600", "\U0001F600"},
      {"a lone surrogate", std::wstring{L'x', wchar_t{0xD800}}, "x\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished finished = run_driver(c.argument, "");
    EXPECT_EQ(finished.exit_code, 2u);
    EXPECT_NE(finished.err.find("unexpected argument `" + c.echoed + "`"), std::string::npos)
        << finished.err;
  }
}

TEST(DriverWin32, StandardInputAndOutputAreBinary) {
  // A request line ended by CR LF keeps its CR (part of the line, as on POSIX systems); a ^Z is a
  // byte of a (malformed) line, not the end of input; answers end in one line feed, never CR LF.
  const Finished finished =
      run_driver(L"",
                 "{\"id\":1,\"op\":\"setenv\",\"name\":\"A\",\"value\":\"b\"}\n"
                 "\x1a\n"
                 "{\"id\":2,\"op\":\"setenv\",\"name\":\"A\",\"value\":\"c\"}\r\n");
  EXPECT_EQ(finished.exit_code, 0u) << finished.err;
  ASSERT_FALSE(finished.out.empty()) << finished.err;
  EXPECT_EQ(finished.out.find('\r'), std::string::npos) << finished.out;
  EXPECT_EQ(finished.out.back(), '\n');
  EXPECT_NE(finished.out.find("\"id\":null,\"ok\":false"), std::string::npos) << finished.out;
  EXPECT_NE(finished.out.find("\"id\":2"), std::string::npos) << finished.out;
}

TEST(DriverWin32, StandardErrorIsBinary) {
  // What the driver writes there itself and what the program writes: each line ends in one line
  // feed, never CR LF.
  struct Case {
    const char* name;
    std::wstring arguments;
    std::string input;
    DWORD exit_code;
    std::string line;  // one of the lines written, with its line feed
  };
  const Case cases[] = {
      {"the usage line of an unknown option", L"--no-such-option", "", driver::kUsageExitCode,
       std::string(driver::kUsage) + "\n"},
      {"a failed start", L"",
       "{\"id\":1,\"op\":\"setenv\",\"name\":\"NEXT_PUBLIC_WEB_BASE_URL\","
       "\"value\":\"http://localhost:3000\"}\n"
       "{\"id\":2,\"op\":\"start\"}\n",
       driver::kSetupFailureExitCode,
       "Failed to setup app: error encountered during setup hook: Web URL requires HTTPS; "
       "localhost HTTP is development-only\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished finished = run_driver(c.arguments, c.input);
    EXPECT_EQ(finished.exit_code, c.exit_code);
    EXPECT_NE(finished.err.find(c.line), std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find('\r'), std::string::npos) << finished.err;
  }
}

}  // namespace
