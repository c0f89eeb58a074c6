// The Simulator's backend: the headless backend with the controls tests and the headless driver
// steer it by (the library brambleton_headless_controls, which the program never links): the call
// log and injected faults, virtual time, a desktop session recorded instead of the system's, the
// calls pages make, message dialogs that can be answered, and the records read back and changed as
// the desktop would. One source per concept: simulator.cpp (this class), calls.cpp (page calls on
// their way), control.cpp (the Simulator itself), clock.cpp (virtual time), package.cpp (stand-in
// update packages). Private to them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/backends/headless/backend.hpp"
#include "framework/backends/headless/headless.hpp"

namespace framework::headless {

struct PendingCall::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<InvokeAnswer> answers;  // guarded by mutex
  bool page_gone = false;             // guarded by mutex

  void add(InvokeAnswer answer);
  void gone();
};

class Simulator::Impl final : public HeadlessBackend {
 public:
  explicit Impl(Options options);

  // --- The loop and the desktop session as Options choose (simulator.cpp) -----------------------
  Clock& clock() override { return manual_clock_ ? *manual_clock_ : system_clock(); }
  void exit(int code) override;
  std::expected<void, Error> open_url(const support::Url& url) override;
  std::expected<void, Error> register_url_schemes(
      const detail::SchemeRegistration& registration) override;
  std::vector<std::string> preferred_languages() override;
  bool guards_single_instance() const override { return options_.system_single_instance; }

  ManualClock* manual_clock() const { return manual_clock_.get(); }
  const Options& options() const { return options_; }

  // --- The call log and faults (simulator.cpp) --------------------------------------------------
  std::vector<std::string> call_log() const;
  void clear_call_log();
  void inject_fault(std::string operation, std::string label, std::string message);
  void clear_faults();
  std::vector<std::string> opened_urls() const;
  void set_preferred_languages(std::vector<std::string> languages);

  // --- Records read back and changed as the desktop would (simulator.cpp) -----------------------
  std::optional<WindowState> state(std::string_view label) const;
  bool window_alive(std::string_view label) const;
  void set_monitors(std::vector<Monitor> monitors);
  void set_frame(std::string label, WindowFrame frame);
  void set_fullscreen(std::string_view label, bool fullscreen);
  std::optional<TrayState> tray_state(std::string_view id) const;

  // --- Message dialogs, kept with their answers until the test ends them (simulator.cpp) --------
  std::expected<void, Error> show_message_dialog(const detail::MessageDialogRecord& dialog,
                                                 detail::DialogAnswer answer) override;
  std::vector<DialogState> dialogs() const;
  // Closes an open dialog's record and hands over its answer.
  std::expected<detail::DialogAnswer, Error> take_dialog(std::uint64_t id, DialogEnd how);

  // --- Pages and their calls (calls.cpp) --------------------------------------------------------
  using HeadlessBackend::commit;
  using HeadlessBackend::Document;
  std::optional<Page> page_of(std::string_view label) const;
  // The window label and URL of a page that may still call, or nothing.
  std::optional<std::pair<std::string, support::Url>> caller(Page page);
  // Registers a call of a current page; false when the page is gone.
  bool track(Page page, const std::shared_ptr<PendingCall::State>& state);
  std::expected<void, Error> push_state(Page page, const support::Url& url);
  bool is_current(Page page) const;
  std::size_t held_documents() const;
  template <class F>
  auto with_document(Page page, F&& fn) const
      -> std::optional<decltype(fn(std::declval<const Document&>()))> {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(page.id);
    if (it == documents_.end()) return std::nullopt;
    return fn(it->second);
  }

 private:
  // Logs the call and answers its injected fault, if any (simulator.cpp).
  std::expected<void, Error> note_call(std::string_view operation, std::string_view label,
                                       const CallArgument& argument) override;
  // Tells the calls the document was waiting on that their page went away (calls.cpp).
  void document_retired(std::uint64_t document) override;

  const Options options_;
  std::unique_ptr<ManualClock> manual_clock_;  // set by the constructor with virtual time

  std::uint64_t next_dialog_ = 1;                          // guarded by mutex_
  std::vector<DialogState> dialogs_;                       // guarded by mutex_
  std::map<std::uint64_t, detail::DialogAnswer> answers_;  // open dialogs; guarded by mutex_

  // Taken after HeadlessBackend::mutex_ when both are held.
  mutable std::mutex controls_mutex_;
  std::vector<std::string> log_;                                       // guarded by controls_mutex_
  std::map<std::pair<std::string, std::string>, std::string> faults_;  // guarded by controls_mutex_
  std::vector<std::string> opened_;                                    // guarded by controls_mutex_
  std::vector<std::string> languages_;                                 // guarded by controls_mutex_
  // The calls each current document waits on; taken before HeadlessBackend::mutex_ when both are.
  mutable std::mutex calls_mutex_;
  std::map<std::uint64_t, std::vector<std::weak_ptr<PendingCall::State>>> calls_;  // calls_mutex_
};

}  // namespace framework::headless
