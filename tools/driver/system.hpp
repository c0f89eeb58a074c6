// What the driver does differently per system (system_posix.cpp, system_win32.cpp): its standard
// input and output, and the room on its main thread's stack.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace driver {

// The program's arguments after its name, in UTF-8: main's own on POSIX systems; on Windows the
// wide command line's (main's narrow ones are in the ANSI code page, "日本" as "??").
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Readies standard input, output and error for the protocol's bytes: on POSIX systems a reader
// that went away must not kill the driver mid-request (the failed write ends it); on Windows all
// three are put in binary mode, so a line feed is one byte each way.
void prepare_stdio();

enum class Input { bytes, idle, end };

// Waits up to `timeout_ms` (-1: for ever) for standard input and appends what it has to `buffer`:
// bytes, nothing in time (idle), or its end (end of file or a failed read).
Input read_input(std::string& buffer, int timeout_ms);

// Whether the calling thread is the main thread and its stack may grow to `size` bytes.
bool main_stack_holds(std::size_t size);

}  // namespace driver
