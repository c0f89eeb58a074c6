// The Simulator: the control surface that tests and the headless driver run the headless backend
// through, as a user, a page and the desktop would: the loop, virtual time, pages and their calls,
// windows, the desktop's events, the opener, dialogs, the tray, the call log and faults.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "framework/backends/headless/simulator.hpp"

namespace framework::headless {
namespace {

// Turns each control into work on the shared Impl or on the application core it serves. Controls
// that need the core must cope with its absence: they report an error, do nothing or deny. Page
// loads run on the main thread through call_on_main(), while page calls and dialog answers are
// posted to the core's queue and run once something pumps it. settle() pumps only on the main
// thread, so a control used from another thread can return before its effects are seen.
Error detached() {
  return Error{"the simulator serves no application"};
}

}  // namespace

Simulator::Simulator(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

std::shared_ptr<detail::Backend> Simulator::backend() const {
  return impl_;
}
Clock& Simulator::clock() const {
  return impl_->clock();
}

// Pumps the core's queue until a round finds nothing to run, and answers how many tasks ran. Off
// the main thread, or without an application, it runs nothing and answers 0.
std::size_t Simulator::settle() const {
  auto core = impl_->core();
  if (!core || !core->on_main_thread()) return 0;
  // Bounded, so a task that keeps queueing itself cannot hold the caller forever.
  constexpr int kMaxRounds = 10000;
  std::size_t total = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    const std::size_t ran = core->pump();
    // A task may queue others, so only an empty round ends the loop: rounds that run 3, 1 and 0
    // tasks give 4.
    if (ran == 0) break;
    total += ran;
  }
  return total;
}

// Tests `done` after each settling, so it is tested at least once even with a wait limit of zero.
// `done` is called with no lock held here and must take those it needs.
bool Simulator::pump_until(const std::function<bool()>& done) const {
  auto core = impl_->core();
  // The limit is real time even under a ManualClock, so virtual time that stands still cannot make
  // this wait forever.
  const auto deadline = std::chrono::steady_clock::now() + impl_->options().wait_limit;
  for (;;) {
    settle();
    if (done()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Short slices let a condition changed by another thread be noticed without any queued work.
    // With 12 ms left the waits are at most 5 ms, 5 ms and then the remainder.
    const auto slice = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5));
    if (core && core->on_main_thread()) {
      core->wait_for_work(slice);
    } else {
      // Off the main thread settle() does nothing, so this branch merely polls while the main
      // thread does the work.
      std::this_thread::sleep_for(slice);
    }
  }
}

// Moves virtual time forward and runs what became due on the main thread. Tasks sleeping on other
// threads are woken too, but may still be running when this returns.
std::expected<void, Error> Simulator::advance(std::chrono::nanoseconds duration) const {
  ManualClock* clock = impl_->manual_clock();
  if (clock == nullptr) return std::unexpected(Error{"this simulator runs on the system clock"});
  clock->advance(duration);
  // The clock's advance() notifies only its own sleepers; the core keeps its delayed tasks itself
  // and has to be woken separately.
  if (auto core = impl_->core()) core->wake();
  settle();
  return {};
}

std::size_t Simulator::sleeping_tasks() const {
  ManualClock* clock = impl_->manual_clock();
  auto core = impl_->core();
  // Waiting work sits in two places: 2 threads asleep on the manual clock and 3 delayed tasks in
  // the core give 5. On the system clock only the core's share is counted.
  return (clock == nullptr ? 0 : clock->sleepers()) + (core ? core->delayed_tasks() : 0);
}

std::uint64_t Simulator::waits_begun() const {
  ManualClock* clock = impl_->manual_clock();
  auto core = impl_->core();
  // The clock's part only grows, unlike sleeping_tasks(), so comparing two readings shows a sleep
  // that began and ended in between.
  return (clock == nullptr ? 0 : clock->sleeps_begun()) + (core ? core->delayed_tasks_posted() : 0);
}

std::optional<Page> Simulator::page(std::string_view label) const {
  return impl_->page_of(label);
}

// Navigates as a page load would, asking the application first; place_page() skips that question.
// The URL is parsed before the hop to the main thread, so a malformed one never reaches the
// application.
std::expected<Page, Error> Simulator::load_page(std::string_view label,
                                                std::string_view url) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  auto parsed = support::Url::parse(url);
  if (!parsed) return std::unexpected(Error{"invalid URL `" + std::string(url) + "`"});
  return core->call_on_main([&]() -> std::expected<Page, Error> {
    // Checked first so that the application is not asked about a navigation in a window that is
    // not there.
    if (!impl_->window_alive(label)) return std::unexpected(detail::window_not_found());
    if (!core->allow_navigation(label, *parsed)) {
      return std::unexpected(Error{"navigation to " + parsed->href() + " was cancelled"});
    }
    auto page = impl_->commit(label, *parsed);
    // commit() looks the window up again under its own lock, so a window lost since the first
    // check ends here.
    if (!page) return std::unexpected(detail::window_not_found());
    return *page;
  });
}

std::expected<Page, Error> Simulator::reload(std::string_view label) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  return core->call_on_main([&]() -> std::expected<Page, Error> {
    auto current = impl_->page_of(label);
    if (!current) return std::unexpected(detail::window_not_found());
    auto url = impl_->with_document(*current, [](const Impl::Document& d) { return d.url; });
    // Reloading commits a new document at the same URL without asking allow_navigation(). The old
    // Page stops being current, and calls still pending on it end as gone.
    auto page = url ? impl_->commit(label, *url) : std::nullopt;
    if (!page) return std::unexpected(detail::window_not_found());
    return *page;
  });
}

std::expected<Page, Error> Simulator::place_page(std::string_view label,
                                                 std::string_view url) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  auto parsed = support::Url::parse(url);
  if (!parsed) return std::unexpected(Error{"invalid URL `" + std::string(url) + "`"});
  return core->call_on_main([&]() -> std::expected<Page, Error> {
    auto page = impl_->commit(label, *parsed);
    if (!page) return std::unexpected(detail::window_not_found());
    return *page;
  });
}

std::expected<void, Error> Simulator::push_state(Page page, std::string_view url) const {
  auto parsed = support::Url::parse(url);
  if (!parsed) return std::unexpected(Error{"invalid URL `" + std::string(url) + "`"});
  return impl_->push_state(page, *parsed);
}

std::optional<std::string> Simulator::page_url(Page page) const {
  return impl_->with_document(page, [](const Impl::Document& d) { return d.url.href(); });
}

bool Simulator::is_current(Page page) const {
  return impl_->is_current(page);
}

std::size_t Simulator::held_documents() const {
  return impl_->held_documents();
}

std::vector<std::string> Simulator::init_scripts(Page page) const {
  // A page whose document is no longer held gives an empty list, the same as a document without
  // scripts; is_current() helps tell them apart.
  return impl_->with_document(page, [](const Impl::Document& d) { return d.init_scripts; })
      .value_or(std::vector<std::string>{});
}

std::vector<ReceivedEvent> Simulator::events(Page page) const {
  return impl_->with_document(page, [](const Impl::Document& d) { return d.events; })
      .value_or(std::vector<ReceivedEvent>{});
}

// Starts a call without waiting for it. The returned PendingCall always has a state, already
// marked gone if there is no application or the page is not current.
PendingCall Simulator::start_invoke(Page page, std::string command, InvokeBody body) const {
  PendingCall call;
  call.state_ = std::make_shared<PendingCall::State>();
  auto core = impl_->core();
  // Tracked before it is posted, so that a page replaced while the task is still queued already
  // ends the call.
  if (!core || !impl_->track(page, call.state_)) {
    call.state_->gone();
    return call;
  }
  // The call travels like a message from the page: it waits in the queue (until setup, too).
  std::weak_ptr<Impl> weak_impl = impl_;
  // The task holds the backend weakly, so a queued call does not keep it alive, but holds the
  // state strongly, so the call stays tracked even if the caller drops its PendingCall.
  core->post([weak_impl, page, state = call.state_, command = std::move(command),
              body = std::move(body)]() mutable {
    auto impl = weak_impl.lock();
    auto owner = impl ? impl->core() : nullptr;
    if (!owner) return;
    // Label and URL are read when the task runs, not when it was posted, so a push_state() in
    // between is seen by the invoke.
    auto caller = impl->caller(page);
    if (!caller) {
      state->gone();
      return;
    }
    owner->invoke(caller->first, caller->second, std::move(command), std::move(body),
                  [weak_impl, page, state](InvokeAnswer answer) {
                    auto backend = weak_impl.lock();
                    // An answer for a document that has been replaced has nowhere to go.
                    if (!backend || !backend->is_current(page)) return;
                    state->add(std::move(answer));
                  });
  });
  return call;
}

// Waits for an answer or the page's end, for at most the wait limit. On the main thread it must
// pump the queue itself, as blocking would stop the very task it waits for; other threads sleep on
// the state's condition variable.
std::expected<InvokeAnswer, Error> Simulator::wait(const PendingCall& call) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  // Queued calls wait for setup, so pumping here would only use up the limit.
  if (core->on_main_thread() && !core->is_set_up()) {
    return std::unexpected(Error{"the application is not set up; the call waits in the queue"});
  }
  auto& state = *call.state_;
  // Takes the lock itself because pump_until() calls it unlocked. The wait_for() predicate below
  // repeats the test instead of calling this, as it runs with the mutex already held and would
  // lock it twice.
  auto settled = [&] {
    std::lock_guard lock(state.mutex);
    return !state.answers.empty() || state.page_gone;
  };
  if (core->on_main_thread()) {
    pump_until(settled);
  } else {
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, impl_->options().wait_limit,
                           [&] { return !state.answers.empty() || state.page_gone; });
  }
  // Asked before page_gone(), so a call answered just before its page went away still gives its
  // answer.
  if (auto answer = call.answer()) return *answer;
  if (call.page_gone()) {
    return std::unexpected(Error{"the page went away before the call was answered"});
  }
  return std::unexpected(Error{"the call was not answered"});
}

std::expected<InvokeAnswer, Error> Simulator::invoke(Page page, std::string command,
                                                     InvokeBody body) const {
  return wait(start_invoke(page, std::move(command), std::move(body)));
}

void Simulator::set_document_title(Page page, std::string title) const {
  auto core = impl_->core();
  if (!core) return;
  (void)core->call_on_main([&]() -> std::expected<void, Error> {
    // A title from a page that has been replaced is dropped, so it cannot change the window of its
    // successor.
    if (auto caller = impl_->caller(page)) core->document_title_changed(caller->first, title);
    return {};
  });
}

NewWindowResponse Simulator::request_new_window(Page page, std::string_view url) const {
  auto core = impl_->core();
  auto parsed = support::Url::parse(url);
  if (!core || !parsed) return NewWindowResponse::deny;
  auto response = core->call_on_main([&]() -> std::expected<NewWindowResponse, Error> {
    auto caller = impl_->caller(page);
    if (!caller) return NewWindowResponse::deny;
    return core->new_window_requested(caller->first, *parsed);
  });
  // An error from the hop to the main thread denies as well, like a bad URL, a missing application
  // or a stale page.
  return response.value_or(NewWindowResponse::deny);
}

std::optional<WindowState> Simulator::window(std::string_view label) const {
  return impl_->state(label);
}

void Simulator::request_close(std::string_view label) const {
  if (auto core = impl_->core()) core->request_close(std::string(label));
  // On the main thread this runs the work the request queued before returning, so a test can look
  // at the result straight away.
  settle();
}

void Simulator::click_menu(std::string id) const {
  if (auto core = impl_->core()) core->menu_event(MenuEvent{.id = std::move(id)});
  settle();
}

void Simulator::tray_event(TrayIconEvent event) const {
  if (auto core = impl_->core()) core->tray_icon_event(event);
  settle();
}

void Simulator::second_instance(std::vector<std::string> args, std::string cwd) const {
  if (auto core = impl_->core()) core->second_instance(std::move(args), std::move(cwd));
  settle();
}

// Goes straight to the backend's records: it needs no application and does not run the queue.
void Simulator::set_monitors(std::vector<Monitor> monitors) const {
  impl_->set_monitors(std::move(monitors));
}

void Simulator::set_frame(std::string label, WindowFrame frame) const {
  impl_->set_frame(std::move(label), frame);
}

void Simulator::set_fullscreen(std::string_view label, bool fullscreen) const {
  impl_->set_fullscreen(label, fullscreen);
}

std::vector<std::string> Simulator::opened_urls() const {
  return impl_->opened_urls();
}

std::vector<DialogState> Simulator::dialogs() const {
  return impl_->dialogs();
}

// Ends an open dialog as its user would. An id that take_dialog() refuses is reported at once, and
// nothing is posted.
std::expected<void, Error> Simulator::end_dialog(std::uint64_t id, DialogEnd how) const {
  auto core = impl_->core();
  if (!core) return std::unexpected(detached());
  auto taken = impl_->take_dialog(id, how);
  if (!taken) return std::unexpected(taken.error());
  // The answer reaches the program like the desktop's own: through the main thread's queue. A
  // dialog ended without an answer drops it there.
  auto answer = std::make_shared<detail::DialogAnswer>(std::move(*taken));
  // The lambda is not mutable, so its captures are const; going through the shared pointer still
  // lets the answer be moved out.
  core->post([answer, how] {
    if (how == DialogEnd::no_answer) {
      // Moving it into a local destroys the answer at the end of this block, on the thread that
      // runs the queue, rather than whenever the last pointer goes.
      const detail::DialogAnswer dropped = std::move(*answer);
    } else {
      // Only DialogEnd::ok answers true; any other end that reaches this branch answers false.
      answer->answer(how == DialogEnd::ok);
    }
  });
  settle();
  return {};
}

std::optional<TrayState> Simulator::tray(std::string_view id) const {
  return impl_->tray_state(id);
}

void Simulator::set_preferred_languages(std::vector<std::string> languages) const {
  impl_->set_preferred_languages(std::move(languages));
}

std::vector<std::string> Simulator::call_log() const {
  return impl_->call_log();
}
void Simulator::clear_call_log() const {
  impl_->clear_call_log();
}
// Faults come back through note_call(), which framework calls on windows, menus and trays pass
// first, so a faulted operation ends with this message as its error.
void Simulator::inject_fault(std::string operation, std::string label, std::string message) const {
  impl_->inject_fault(std::move(operation), std::move(label), std::move(message));
}
void Simulator::clear_faults() const {
  impl_->clear_faults();
}

}  // namespace framework::headless
