// Entry point of the Brambleton desktop client: registers everything on the application builder,
// builds the application context on a thread with an 8 MiB stack, and runs the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "desktop_backend.hpp"
#include "shell/app_builder.hpp"

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

struct ContextThread {
  std::optional<std::expected<framework::Context, std::string>> result;
};

void* build_context(void* argument) {
  auto* thread = static_cast<ContextThread*>(argument);
  thread->result = context::create_app_context();
  return nullptr;
}

}  // namespace

int main() {
  framework::Builder builder = shell::make_builder();

  ContextThread context_thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &context_thread);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);

  auto& built = *context_thread.result;
  if (!built) {
    std::fprintf(stderr, "app-context: %s\n", built.error().c_str());
    std::fprintf(stderr, "error: the generated application context failed during its creation\n");
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }

  // On a desktop with a display the program shows real windows; otherwise it runs headless.
  auto backend = make_desktop_backend();
  if (!backend) fatal("the application failed to run: " + backend.error().message);
  framework::Error error = builder.run(std::move(*built), std::move(*backend));
  fatal("the application failed to run: " + error.message);
}
