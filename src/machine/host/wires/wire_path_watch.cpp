// PathWatch: waiting for a device path that went away (or was never there) without looking
// at it in a loop.
#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/host/wires/wire_fd.h"

namespace {

constexpr uint32_t EVENTS = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// "a/b/c" -> "a/b", "/a" -> "/", "a" -> ".".
std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string last_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void PathWatch::start(const std::string& path) {
  path_ = path;
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  if (inotify_fd_ < 0) inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch_nearest_directory();
  set_timer();
}

void PathWatch::set_timer() {
  timer_.set_in(watch_ >= 0 ? WIRE_WATCHED_LOOK_INTERVAL_MS : WIRE_LOOK_INTERVAL_MS);
}

void PathWatch::stop() {
  if (inotify_fd_ >= 0) close(inotify_fd_);
  inotify_fd_ = -1;
  watch_ = -1;
  watched_dir_.clear();
  timer_.clear();
}

// The path's own directory when it exists, else the closest ancestor that does: a directory
// like /dev/serial/by-id goes away with the last adapter.
void PathWatch::watch_nearest_directory() {
  if (inotify_fd_ < 0) return;
  std::string below = path_;
  std::string dir = parent_of(path_);
  while (!is_directory(dir) && dir != "/" && dir != ".") {
    below = dir;
    dir = parent_of(dir);
  }
  awaited_name_ = last_name(below);
  if (dir == watched_dir_ && watch_ >= 0) return;
  if (watch_ >= 0) inotify_rm_watch(inotify_fd_, watch_);
  watch_ = inotify_add_watch(inotify_fd_, dir.c_str(), EVENTS);
  watched_dir_ = watch_ >= 0 ? dir : "";
}

bool PathWatch::due() {
  bool relevant = false;
  if (inotify_fd_ >= 0) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
        // Events about other entries of a busy directory are not worth a look.
        if (e->len == 0 || awaited_name_ == e->name) relevant = true;
        if (e->mask & IN_IGNORED) watch_ = -1;  // the directory itself went
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
  if (!relevant && !timer_.due()) return false;
  watch_nearest_directory();
  set_timer();
  return true;
}
