/*
 * Routes every thread start through one replaceable maker, held as a shared pointer behind a
 * mutex, and turns a refused start into TaskRefused.
 */
#include "core/threads.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "core/error.hpp"

namespace kestrune::core {

namespace {

// The maker in place; empty for the std::thread constructor. Read on every make_thread, which is
// rare enough for a lock.
std::mutex g_maker_mutex;
std::shared_ptr<const ThreadMaker> g_maker;

std::shared_ptr<const ThreadMaker> current_maker() {
  std::lock_guard lock(g_maker_mutex);
  return g_maker;
}

std::shared_ptr<const ThreadMaker> swap_maker(std::shared_ptr<const ThreadMaker> maker) {
  std::lock_guard lock(g_maker_mutex);
  std::swap(g_maker, maker);
  return maker;
}

}  // namespace

std::thread make_thread(std::function<void()> body) {
  // Copying the pointer under the lock keeps the maker alive during the call, which runs outside
  // the lock, even if its ScopedThreadMaker ends meanwhile.
  const auto maker = current_maker();
  try {
    if (maker && *maker) return (*maker)(std::move(body));
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    throw TaskRefused(std::string("cannot start a thread: ") + e.code().message() +
                      "; try again later");
  }
}

ScopedThreadMaker::ScopedThreadMaker(ThreadMaker maker)
    : m_previous(swap_maker(std::make_shared<const ThreadMaker>(std::move(maker)))) {}

// Restores what the constructor replaced, so nested makers come back right only when destroyed in
// reverse order of creation.
ScopedThreadMaker::~ScopedThreadMaker() { swap_maker(std::move(m_previous)); }

}  // namespace kestrune::core
