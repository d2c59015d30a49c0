/*
 * Walks /proc/self/fd, skipping non-numeric names, the standard descriptors and the listing's own,
 * and keeps those whose F_GETFD lacks FD_CLOEXEC; close_on_exec_since compares a fresh walk with
 * an earlier one.
 */
#include "base/inheritable_descriptors.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>

namespace tessarin {

std::vector<int> inheritable_descriptors() {
  std::vector<int> found;
  DIR* listing = ::opendir("/proc/self/fd");  // opened with close-on-exec by the C library
  // Without /proc the list is empty, so close_on_exec_since then marks nothing.
  if (listing == nullptr) return found;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(fd);
  }
  ::closedir(listing);
  // Sorted so close_on_exec_since can binary_search the earlier list.
  std::sort(found.begin(), found.end());
  return found;
}

void close_on_exec_since(const std::vector<int>& before) {
  for (const int fd : inheritable_descriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace tessarin
