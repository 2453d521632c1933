#include "event_loop.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kxagent {

void EventLoop::WatchReadable(int fd, Handler onReadable) {
  readers_[fd] = std::move(onReadable);
}

void EventLoop::Unwatch(int fd) {
  readers_.erase(fd);
}

void EventLoop::AddSource(Source* source) {
  if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
    sources_.push_back(source);
  }
}

void EventLoop::RemoveSource(Source* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

bool EventLoop::RunOnce(int maxTimeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(readers_.size());
  if (!readersHeld_ || !readersHeld_()) {
    for (const auto& reader : readers_) fds.push_back({reader.first, POLLIN, 0});
  }
  const size_t readerCount = fds.size();

  // Each source's descriptors follow the readers' in the order the sources were added.
  struct Span {
    Source* source;
    size_t begin, count;
  };
  std::vector<Span> spans;
  int timeoutMs = maxTimeoutMs;
  for (Source* source : sources_) {
    size_t begin = fds.size();
    int wanted = -1;
    source->Prepare(&fds, &wanted);
    if (wanted >= 0 && (timeoutMs < 0 || wanted < timeoutMs)) timeoutMs = wanted;
    spans.push_back({source, begin, fds.size() - begin});
  }

  int ready = poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0) {
    if (errno != EINTR) return false;
    for (pollfd& p : fds) p.revents = 0;
  }

  // A handler may unwatch or replace any reader, or remove a source: look each one up again
  // just before calling it rather than holding on to what was there before the poll.
  for (size_t i = 0; i < readerCount; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    auto it = readers_.find(fds[i].fd);
    if (it == readers_.end()) continue;
    Handler handler = it->second;  // a copy: the handler may unwatch itself
    handler();
  }
  for (const Span& span : spans) {
    if (std::find(sources_.begin(), sources_.end(), span.source) == sources_.end()) continue;
    span.source->Dispatch(fds.data() + span.begin, span.count);
  }
  return true;
}

void EventLoop::Run() {
  while (!stopped_ && (!readers_.empty() || !sources_.empty())) {
    if (!RunOnce(-1)) break;
  }
}

}  // namespace kxagent
